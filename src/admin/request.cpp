/*
 * Builds the admin-scoped panel client off the event loop and sends admin requests with the admin
 * refusal and not-found wording. admin_client comes first, and its client then goes to send_admin
 * or admin_request_json.
 */
#include "admin/request.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>

#include "api/request.h"
#include "util/runtime.h"

namespace vorn {

namespace {

boost::asio::awaitable<std::optional<Result<ApiClient>>> admin_client_on_pool(std::string panel_id) {
  co_return panel_client(panel_id, Scope::Admin);
}

}  // namespace

Task<Result<ApiClient>> admin_client(std::string panel_id) {
  // The optional gives co_spawn the default-constructible result it needs. With use_awaitable a
  // thrown exception is rethrown here, so client is filled when it is dereferenced.
  std::optional<Result<ApiClient>> client = co_await boost::asio::co_spawn(
      blocking_pool(), admin_client_on_pool(std::move(panel_id)), boost::asio::use_awaitable);
  co_return std::move(*client);
}

Task<Result<http::Response>> send_admin(const ApiClient& c, http::Request req) {
  return send_request(c, std::move(req), kAdminRefused, kAdminNotFound);
}

Task<Result<nlohmann::json>> admin_request_json(const ApiClient& c, http::Request req) {
  auto r = co_await send_admin(c, std::move(req));
  if (!r) co_return std::move(r).take_error();
  co_return read_json(*r);
}

}  // namespace vorn
