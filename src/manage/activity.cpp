/*
 * Fetches one page of a server's activity log from the panel and rewrites it as the page's JSON,
 * and reads the account's user name. The `in` helper gives null for any missing step, so chains
 * such as in(in(in(...))) stop quietly and each field takes a fallback instead of failing.
 * server_activity builds the query, sends it, parses the reply and passes it to activity_json.
 * activity_json maps each element through activity_item and works out hasMore from the pagination
 * block.
 */
#include "manage/activity.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/records.h"
#include "api/request.h"
#include "manage/request.h"

namespace vorn {

namespace {

// Highest page activity_page lets through.
constexpr std::uint32_t kLastPage = 1000;

// The member `key` of `o` when `o` is an object, else null.
const nlohmann::json* in(const nlohmann::json* o, const char* key) {
  return o && o->is_object() ? reply::member(*o, key) : nullptr;
}

// A string is copied; a missing member, a number or any other type becomes JSON null.
nlohmann::ordered_json text_or_null(const nlohmann::json* v) {
  return v && v->is_string() ? nlohmann::ordered_json(v->get<std::string>()) : nlohmann::ordered_json(nullptr);
}

// Missing or non-integer pagination figures count as 1, so a reply with no pagination gives
// current 1 and total 1.
std::uint64_t count_or_one(const nlohmann::json* v) {
  return v && reply::is_u64(*v) ? v->get<std::uint64_t>() : 1;
}

nlohmann::ordered_json activity_item(const nlohmann::json& element) {
  const nlohmann::json* entry = in(&element, "attributes");
  // A non-object `attributes` is treated as missing, so every later lookup falls back.
  if (entry && !entry->is_object()) entry = nullptr;
  const nlohmann::json* actor = in(in(in(entry, "relationships"), "actor"), "attributes");
  nlohmann::ordered_json o;
  const nlohmann::json* id = in(entry, "id");
  // The id may come as a string or as a non-negative integer; 42 becomes "42", and anything else
  // becomes "", so the page always gets a string.
  o["id"] = id && id->is_string()      ? id->get<std::string>()
            : id && reply::is_u64(*id) ? std::to_string(id->get<std::uint64_t>())
                                       : std::string();
  const nlohmann::json* event = in(entry, "event");
  o["event"] = event && event->is_string() ? event->get<std::string>() : std::string();
  const nlohmann::json* username = in(actor, "username");
  // The actor shows as its username when that is a string, otherwise its email when that is a
  // string, otherwise null.
  o["actor"] = text_or_null(username && username->is_string() ? username : in(actor, "email"));
  o["ip"] = text_or_null(in(entry, "ip"));
  const nlohmann::json* api = in(entry, "is_api");
  o["isApi"] = api && api->is_boolean() && api->get<bool>();
  o["timestamp"] = text_or_null(in(entry, "timestamp"));
  const nlohmann::json* properties = in(entry, "properties");
  // Properties are copied whole whatever their type; only an absent member becomes null.
  o["properties"] = properties ? nlohmann::ordered_json(*properties) : nlohmann::ordered_json(nullptr);
  return o;
}

}  // namespace

std::uint32_t activity_page(std::uint32_t page) {
  // Example: 0 becomes 1, 1500 becomes 1000, 7 stays 7.
  return std::clamp<std::uint32_t>(page, 1, kLastPage);
}

std::string activity_json(const nlohmann::json& reply) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  const nlohmann::json* data = in(&reply, "data");
  if (data && data->is_array())
    for (const nlohmann::json& element : *data) items.push_back(activity_item(element));
  const nlohmann::json* pagination = in(in(&reply, "meta"), "pagination");
  std::uint64_t current = count_or_one(in(pagination, "current_page"));
  std::uint64_t total = count_or_one(in(pagination, "total_pages"));
  nlohmann::ordered_json out;
  out["items"] = std::move(items);
  // Example: current_page 2 of total_pages 3 gives true; 3 of 3, or no pagination at all (1 of 1),
  // gives false.
  out["hasMore"] = current < total;
  return out.dump();
}

Task<Result<std::string>> server_activity(const ApiClient& c, std::string_view identifier, std::uint32_t page) {
  auto url = server_url(c, identifier, "/activity");
  if (!url) co_return std::move(url).take_error();
  // Newest first, 50 per page, with the actor included so activity_item can read its username or
  // email.
  QueryPairs query{{"include", "actor"},
                   {"sort", "-timestamp"},
                   {"per_page", "50"},
                   {"page", std::to_string(activity_page(page))}};
  // Panels older than the log answer 404 to it: that says so rather than "deleted".
  auto r = co_await send_request(c, get_request(std::move(url).value(), std::move(query)), kManageRefused,
                                 kActivityNotFound);
  if (!r) co_return std::move(r).take_error();
  auto reply = read_json(*r);
  if (!reply) co_return std::move(reply).take_error();
  co_return activity_json(*reply);
}

Task<Result<std::string>> account_username(const ApiClient& c) {
  auto reply = co_await manage_request_json(c, get_request(client_url(c, "/account")));
  if (!reply) co_return std::move(reply).take_error();
  const nlohmann::json* username = in(in(&*reply, "attributes"), "username");
  if (!username || !username->is_string()) co_return fail("Réponse inattendue du panel");
  // Dumped as a JSON string, so quotes and backslashes in the name reach the page escaped.
  co_return nlohmann::json(username->get<std::string>()).dump();
}

}  // namespace vorn
