/*
 * Sends one power signal to a server. The signal word and the identifier are both checked before
 * any request is made; then a POST with body {"signal": ...} goes to the server's client-API power
 * route, and the caller gets back only success or the first failure.
 */
#include "api/power.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api/request.h"

namespace vorn {

namespace {
constexpr const char* kUnknownAction = "Action inconnue";
}

Task<Result<void>> send_power_signal(const ApiClient& c, std::string identifier, std::string signal) {
  if (signal != "start" && signal != "stop" && signal != "restart" && signal != "kill")
    co_return fail(kUnknownAction);
  Result<void> valid = check_server_identifier(identifier);
  if (!valid) co_return std::move(valid).take_error();
  nlohmann::json body = nlohmann::json::object();
  body["signal"] = signal;
  auto r = co_await send_default(
      c, json_request("POST", client_url(c, "/servers/" + identifier + "/power"), body));
  if (!r) co_return std::move(r).take_error();
  co_return Result<void>{};
}

}  // namespace vorn
