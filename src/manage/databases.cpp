/*
 * Reads, creates, re-passwords and deletes a server's databases through the panel, and writes them
 * as the page's JSON. database_from reads an item member by member into Database and keeps the
 * struct's defaults for anything missing; database_json writes it back with camelCase keys.
 * Creation runs the name and the allowed remote through check_database_name and
 * check_database_remote, which trim and validate them. Rotation and deletion check the database id
 * before adding it to the URL. Create and rotate answer with the changed database through
 * one_database.
 */
#include "manage/databases.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/request.h"
#include "manage/members.h"
#include "manage/request.h"
#include "util/text.h"

namespace vorn {

namespace {

using nlohmann::json;

constexpr std::size_t kDatabaseNameMax = 48;
constexpr std::size_t kRemoteMax = 191;

// Plain range tests that ignore the locale, so letters outside ASCII fail.
bool ascii_alnum(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

Result<std::string> one_database(const json& item) {
  auto d = database_from(item);
  if (!d) return std::move(d).take_error();
  std::string out;
  database_json(*d, out);
  return out;
}

}  // namespace

Result<Database> database_from(const json& item) {
  const json* a = members::find(item, "attributes");
  // attributes must be an object holding a string id; a numeric id is refused too.
  if (!a || !a->is_object()) return fail(kDatabaseWithoutId);
  const json* id = members::find(*a, "id");
  if (!id || !id->is_string()) return fail(kDatabaseWithoutId);
  Database d;
  d.id = id->get<std::string>();
  members::text(*a, "name", d.name);
  members::text(*a, "username", d.username);
  // address and port are read only when a host member is present.
  if (const json* host = members::find(*a, "host")) {
    members::text(*host, "address", d.host);
    // The low 16 bits are kept: 70000 becomes 4464. A missing port keeps 3306.
    if (auto port = members::u64(*host, "port")) d.port = static_cast<std::uint16_t>(*port);
  }
  members::text(*a, "connections_from", d.connections_from);
  // The cast keeps the low 32 bits of a larger figure.
  if (auto max = members::u64(*a, "max_connections")) d.max_connections = static_cast<std::uint32_t>(*max);
  const json* pw = members::find(*a, "relationships");
  // Walks relationships.password.attributes.password. At a missing step pw becomes null and the
  // remaining steps are skipped, so password stays nullopt and is written as null.
  for (const char* key : {"password", "attributes", "password"}) pw = pw ? members::find(*pw, key) : nullptr;
  if (pw && pw->is_string()) d.password = pw->get<std::string>();
  return d;
}

void database_json(const Database& d, std::string& out) {
  nlohmann::ordered_json o;
  o["id"] = d.id;
  o["name"] = d.name;
  o["username"] = d.username;
  o["host"] = d.host;
  o["port"] = d.port;
  o["connectionsFrom"] = d.connections_from;
  o["maxConnections"] = d.max_connections;
  o["password"] = d.password ? nlohmann::ordered_json(*d.password) : nlohmann::ordered_json(nullptr);
  out += o.dump();
}

Result<std::string> check_database_name(std::string_view name) {
  std::string_view t = trim_white_space(name);
  // Example: "  my_db  " gives "my_db"; "my db" fails at the inner space; blanks alone fail
  // because the result is empty.
  bool ok = !t.empty() && t.size() <= kDatabaseNameMax && std::all_of(t.begin(), t.end(), [](char ch) {
    return ascii_alnum(ch) || ch == '_' || ch == '-' || ch == '.';
  });
  if (!ok) return fail(kDatabaseName);
  return std::string(t);
}

Result<std::string> check_database_remote(std::string_view remote) {
  std::string_view t = trim_white_space(remote);
  // An empty or all-blank remote becomes "%".
  if (t.empty()) return std::string("%");
  // Example: "%" passes, while "a b" fails on the space, and so does any text over 191 bytes after
  // trimming.
  bool ok = t.size() <= kRemoteMax && std::all_of(t.begin(), t.end(), [](char ch) {
              return ascii_alnum(ch) || std::string_view("%._:-/").find(ch) != std::string_view::npos;
            });
  if (!ok) return fail(kDatabaseRemote);
  return std::string(t);
}

Task<Result<std::string>> databases_list(const ApiClient& c, std::string identifier) {
  auto url = server_url(c, identifier, "/databases");
  if (!url) co_return std::move(url).take_error();
  // The password is included so that database_from can find the password relationship.
  QueryPairs query{{"include", "password"}};
  auto reply = co_await manage_request_json(c, get_request(std::move(*url), std::move(query)));
  if (!reply) co_return std::move(reply).take_error();
  co_return members::data_array(*reply, database_from, database_json);
}

Task<Result<std::string>> databases_create(const ApiClient& c, std::string identifier, std::string name,
                                           std::string remote) {
  auto url = server_url(c, identifier, "/databases");
  if (!url) co_return std::move(url).take_error();
  // The URL is built first, so a bad server identifier is reported before a bad name or remote.
  auto checked_name = check_database_name(name);
  if (!checked_name) co_return std::move(checked_name).take_error();
  auto checked_remote = check_database_remote(remote);
  if (!checked_remote) co_return std::move(checked_remote).take_error();
  json body{{"database", *checked_name}, {"remote", *checked_remote}};
  auto reply = co_await manage_request_json(c, json_request("POST", std::move(*url), body));
  if (!reply) co_return std::move(reply).take_error();
  co_return one_database(*reply);
}

Task<Result<std::string>> databases_rotate(const ApiClient& c, std::string identifier, std::string id) {
  auto url = server_url(c, identifier, "/databases/");
  if (!url) co_return std::move(url).take_error();
  if (auto ok = check_server_identifier(id); !ok) co_return std::move(ok).take_error();
  // The URL ends in "/databases/" and the checked id is added after it; id "abc" gives
  // ".../databases/abc/rotate-password".
  auto reply = co_await manage_request_json(c, bodiless_request("POST", *url + id + "/rotate-password"));
  if (!reply) co_return std::move(reply).take_error();
  co_return one_database(*reply);
}

Task<Result<void>> databases_delete(const ApiClient& c, std::string identifier, std::string id) {
  auto url = server_url(c, identifier, "/databases/");
  if (!url) co_return std::move(url).take_error();
  if (auto ok = check_server_identifier(id); !ok) co_return ok;
  // A DELETE without a body; only success or the error comes back.
  co_return co_await manage_request(c, bodiless_request("DELETE", *url + id));
}

}  // namespace vorn
