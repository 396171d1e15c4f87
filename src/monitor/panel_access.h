#pragma once
// A panel's profile and client, as the monitor's fetches and power commands obtain them: panels.json is
// read on every call and the key is read from the vault each time, so a change made a moment ago is used.
#include <string>
#include <string_view>

#include "api/panel_client.h"
#include "store/panels.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

// The first profile of panels.json with this id, or "Panel inconnu" (or the file's read failure).
Result<PanelProfile> find_panel(std::string_view panel_id);
// The panel's client with its client key, read from the vault on the blocking pool.
Task<Result<ApiClient>> client_for_panel(std::string panel_id);

}  // namespace vorn
