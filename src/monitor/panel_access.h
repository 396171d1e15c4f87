#pragma once
// A panel's client for the monitor's fetches and power commands, obtained off the runtime's threads.
#include <string>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

// panel_client with the client key, run on the blocking pool: it reads panels.json and the vault, which may
// be a D-Bus peer.
Task<Result<ApiClient>> client_for_panel(std::string panel_id);

}  // namespace vorn
