/*
 * Sends management requests and builds their URLs. Both senders pass management's refusal and
 * not-found wording to send_request, then either parse the body or drop it.
 */
#include "manage/request.h"

#include <nlohmann/json.hpp>

namespace vorn {

Task<Result<nlohmann::json>> manage_request_json(const ApiClient& c, http::Request req) {
  auto r = co_await send_request(c, std::move(req), kManageRefused, kManageNotFound);
  if (!r) co_return std::move(r).take_error();
  co_return read_json(*r);
}

Task<Result<void>> manage_request(const ApiClient& c, http::Request req) {
  auto r = co_await send_request(c, std::move(req), kManageRefused, kManageNotFound);
  if (!r) co_return std::move(r).take_error();
  co_return Result<void>{};
}

http::Request bodiless_request(std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

Result<std::string> server_url(const ApiClient& c, std::string_view identifier, std::string_view suffix) {
  // The identifier is checked before it goes into the path, so a refused identifier never reaches
  // client_url.
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  std::string path = "/servers/";
  path += identifier;
  path += suffix;
  return client_url(c, path);
}

}  // namespace vorn
