/*
 * Lists, adds, changes and removes a server's subusers, and lists the permission groups they may
 * be given. Panel records are read leniently by subuser_from, which insists only on a text uuid,
 * and written in camelCase by subuser_json. Input is checked locally by check_email and
 * check_permission_list before anything is sent. Adding a subuser sends an email, while changing
 * one puts its uuid in the path instead, and both read the panel's reply as one subuser.
 */
#include "manage/subusers.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "api/records.h"
#include "api/request.h"
#include "manage/request.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr const char* kNoUuid = "Utilisateur sans identifiant";
constexpr std::size_t kMaxPermissions = 200;
constexpr std::size_t kMaxPermission = 64;
constexpr std::size_t kMaxEmail = 191;

// This gives an empty string for a missing, null or non-text member; callers make sure o is an
// object first.
std::string text_or_empty(const nlohmann::json& o, const char* key) {
  const nlohmann::json* v = reply::member(o, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Letters, digits, '.', '_' and '-' are allowed, which covers dotted names built as group.entry.
bool permission_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

Result<std::string> one_subuser(const nlohmann::json& reply) {
  auto s = subuser_from(reply);
  if (!s) return std::move(s).take_error();
  std::string out;
  subuser_json(*s, out);
  return out;
}

}  // namespace

Result<Subuser> subuser_from(const nlohmann::json& item) {
  const nlohmann::json* attrs = item.is_object() ? reply::member(item, "attributes") : nullptr;
  // An item without an object as attributes gets the same message as one without a uuid.
  if (!attrs || !attrs->is_object()) return fail(kNoUuid);
  const nlohmann::json* uuid = reply::member(*attrs, "uuid");
  if (!uuid || !uuid->is_string()) return fail(kNoUuid);
  Subuser s;
  s.uuid = uuid->get<std::string>();
  s.username = text_or_empty(*attrs, "username");
  s.email = text_or_empty(*attrs, "email");
  const nlohmann::json* two = reply::member(*attrs, "2fa_enabled");
  // Only a JSON true counts; a missing or non-boolean member reads as false.
  s.two_factor = two && two->is_boolean() && two->get<bool>();
  if (const nlohmann::json* at = reply::member(*attrs, "created_at"); at && at->is_string())
    s.created_at = at->get<std::string>();
  if (const nlohmann::json* p = reply::member(*attrs, "permissions"); p && p->is_array())
    for (const nlohmann::json& e : *p)
      if (e.is_string()) s.permissions.push_back(e.get<std::string>());
  return s;
}

void subuser_json(const Subuser& s, std::string& out) {
  nlohmann::ordered_json o;
  o["uuid"] = s.uuid;
  o["username"] = s.username;
  o["email"] = s.email;
  o["twoFactor"] = s.two_factor;
  o["createdAt"] = s.created_at ? nlohmann::ordered_json(*s.created_at) : nlohmann::ordered_json(nullptr);
  o["permissions"] = s.permissions;
  out += o.dump();
}

void permission_group_json(const std::string& name, const nlohmann::json& group, std::string& out) {
  nlohmann::ordered_json o;
  o["key"] = name;
  o["description"] = group.is_object() ? text_or_empty(group, "description") : std::string();
  // The sorted map writes entries in byte order of their full names; for example, group "file"
  // with key "read" gives "file.read".
  std::map<std::string, std::string> entries;
  const nlohmann::json* keys = group.is_object() ? reply::member(group, "keys") : nullptr;
  if (keys && keys->is_object())
    for (const auto& [entry, text] : keys->items())
      entries[name + "." + entry] = text.is_string() ? text.get<std::string>() : std::string();
  nlohmann::ordered_json permissions = nlohmann::ordered_json::object();
  for (auto& [full, text] : entries) permissions[full] = text;
  o["permissions"] = std::move(permissions);
  out += o.dump();
}

Result<std::string> check_email(std::string_view email) {
  std::string_view t = trim_white_space(email);
  std::size_t at = t.find('@');
  // at > 0 requires something before the '@', and the domain is whatever follows the first '@'.
  bool ok = t.size() <= kMaxEmail && at != std::string_view::npos && at > 0;
  if (ok) {
    std::string_view domain = t.substr(at + 1);
    ok = domain.find('.') != std::string_view::npos && domain.front() != '.' && !has_white_space(t);
  }
  if (!ok) return fail("Adresse e-mail invalide");
  return std::string(t);
}

Result<void> check_permission_list(const std::vector<std::string>& permissions) {
  // An empty list passes; otherwise the list may hold up to 200 entries, each 1 to 64 permitted
  // characters.
  bool ok = permissions.size() <= kMaxPermissions &&
            std::all_of(permissions.begin(), permissions.end(), [](const std::string& p) {
              return !p.empty() && p.size() <= kMaxPermission && std::all_of(p.begin(), p.end(), permission_char);
            });
  if (!ok) return fail("Liste de permissions invalide");
  return {};
}

Task<Result<std::string>> permission_groups(const ApiClient& c) {
  auto reply = co_await manage_request_json(c, get_request(client_url(c, "/permissions")));
  if (!reply) co_return std::move(reply).take_error();
  const nlohmann::json* attrs = reply->is_object() ? reply::member(*reply, "attributes") : nullptr;
  const nlohmann::json* groups = attrs && attrs->is_object() ? reply::member(*attrs, "permissions") : nullptr;
  // This reply is read as one record with attributes.permissions, not as a data list.
  if (!groups || !groups->is_object()) co_return fail("Réponse inattendue du panel");
  // A parsed object keeps its members in byte order of their names: the groups come out sorted.
  std::string out = "[";
  for (const auto& [name, group] : groups->items()) {
    if (out.size() > 1) out += ',';
    permission_group_json(name, group, out);
  }
  out += ']';
  co_return out;
}

Task<Result<std::string>> subusers_list(const ApiClient& c, std::string_view identifier) {
  auto url = server_url(c, identifier, "/users");
  if (!url) co_return std::move(url).take_error();
  auto reply = co_await manage_request_json(c, get_request(std::move(url).value()));
  if (!reply) co_return std::move(reply).take_error();
  std::string out = "[";
  const nlohmann::json* data = reply->is_object() ? reply::member(*reply, "data") : nullptr;
  if (data && data->is_array()) {
    for (const nlohmann::json& item : *data) {
      auto s = subuser_from(item);
      // One record without a uuid makes the whole list fail; it is not skipped.
      if (!s) co_return std::move(s).take_error();
      if (out.size() > 1) out += ',';
      subuser_json(*s, out);
    }
  }
  out += ']';
  co_return out;
}

Task<Result<std::string>> subusers_save(const ApiClient& c, std::string_view identifier,
                                        const std::optional<std::string>& uuid, std::string_view email,
                                        const std::vector<std::string>& permissions) {
  auto list_url = server_url(c, identifier, "/users");
  if (!list_url) co_return std::move(list_url).take_error();
  // Permissions are checked before the uuid or email, so their error is reported first.
  if (auto ok = check_permission_list(permissions); !ok) co_return std::move(ok).take_error();
  nlohmann::json body{{"permissions", permissions}};
  std::string url = std::move(list_url).value();
  if (uuid) {
    // The uuid must pass the same check as a server identifier before it goes into the path.
    if (auto ok = check_server_identifier(*uuid); !ok) co_return std::move(ok).take_error();
    url += "/" + *uuid;
  } else {
    auto address = check_email(email);
    if (!address) co_return std::move(address).take_error();
    body["email"] = std::move(address).value();
  }
  auto reply = co_await manage_request_json(c, json_request("POST", std::move(url), body));
  if (!reply) co_return std::move(reply).take_error();
  // The panel has made the change even when its reply names nobody.
  co_return one_subuser(*reply);
}

Task<Result<void>> subusers_delete(const ApiClient& c, std::string_view identifier, std::string_view uuid) {
  // The path already ends in '/', so the checked uuid is appended directly below.
  auto url = server_url(c, identifier, "/users/");
  if (!url) co_return std::move(url).take_error();
  if (auto ok = check_server_identifier(uuid); !ok) co_return std::move(ok).take_error();
  http::Request req;
  req.method = "DELETE";
  req.url = std::move(url).value() + std::string(uuid);
  co_return co_await manage_request(c, std::move(req));
}

}  // namespace vorn
