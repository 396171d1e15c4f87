/*
 * Asks the panel for one server's console credentials and vets the reply before handing it on: the
 * identifier is checked before any request, the body must decode to a data object holding token
 * and socket, and the socket must be a ws or wss URL.
 */
#include "api/websocket.h"

#include <boost/asio/awaitable.hpp>
#include <boost/url/parse.hpp>

#include "api/request.h"
#include "util/json_read.h"

namespace vorn {

// The scheme is compared case-insensitively by lowering each character against the lowercase
// target, so WSS and Ws both match, http fails, and a relative reference fails at parsing.
bool is_websocket_url(std::string_view text) {
  auto u = boost::urls::parse_absolute_uri(text);
  if (!u) return false;
  auto scheme = u->scheme();
  auto is = [&](std::string_view s) {
    if (scheme.size() != s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(scheme[i])) != s[i]) return false;
    return true;
  };
  return is("ws") || is("wss");
}

Task<Result<Data>> websocket_credentials(const ApiClient& client, std::string identifier) {
  Result<void> valid = check_server_identifier(identifier);
  if (!valid) co_return std::move(valid).take_error();
  http::Request request = get_request(client_url(client, "/servers/" + identifier + "/websocket"));
  auto reply = co_await send_default(client, std::move(request));
  if (!reply) co_return std::move(reply).take_error();
  // A body that could not be read is reported as unreadable before any decoding is tried.
  if (reply->body_error) co_return unreadable(*reply->body_error);
  auto data = read_text_as<Data>(reply->body, [](JsonIn& in) {
    Data d;
    read_struct(in, "Reply", {{"data", true, [&](JsonIn& j) {
                                 read_struct(j, "Data",
                                             {{"token", true, [&](JsonIn& k) { d.token = k.string(); }},
                                              {"socket", true, [&](JsonIn& k) { d.socket = k.string(); }}});
                               }}});
    return d;
  });
  if (!data) co_return unreadable(data.error());
  if (!is_websocket_url(data->socket)) co_return fail("Adresse WebSocket invalide renvoyée par le panel");
  co_return std::move(*data);
}

}  // namespace vorn
