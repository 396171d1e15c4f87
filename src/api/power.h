#pragma once
// Power signals: the only way the program starts, stops, restarts or kills a server.
#include <string_view>

#include "api/panel_client.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

// `signal` is exactly "start", "stop", "restart" or "kill"; else "Action inconnue", before anything else.
Task<Result<void>> send_power_signal(const ApiClient& c, std::string identifier, std::string signal);

}  // namespace vorn
