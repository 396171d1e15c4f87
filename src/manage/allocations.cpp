/*
 * Reads a server's network allocations from the panel into the page's JSON and sends the requests
 * that change them. allocation_from turns one panel item into a NetworkAllocation and refuses only
 * an item without an id. allocation_json writes it back with camelCase keys, and the list goes
 * through sort_allocations before it is written. Add, note and primary each answer with one
 * allocation, which one_allocation reads and rewrites; delete answers only with success or the
 * error. Each request builds its URL with server_url first and returns that error before anything
 * is sent.
 */
#include "manage/allocations.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/records.h"
#include "api/request.h"
#include "manage/request.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr const char* kNoId = "Allocation sans identifiant";
constexpr std::size_t kMaxNote = 255;

// A text member that is there and not empty; the page never sees an empty alias or note.
std::optional<std::string> filled_text(const nlohmann::json& attrs, const char* key) {
  const nlohmann::json* v = reply::member(attrs, key);
  // A non-string or empty value gives nullopt, which keeps ip_alias and notes from ever holding
  // "".
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// Reads a reply holding one allocation; a reply with no usable id gives kNoId instead of text.
Result<std::string> one_allocation(const nlohmann::json& reply) {
  auto a = allocation_from(reply);
  if (!a) return std::move(a).take_error();
  std::string out;
  allocation_json(*a, out);
  return out;
}

// Example: id 12 with tail "/primary" gives "/network/allocations/12/primary"; with no tail it
// names the allocation itself, as the note and delete requests use.
std::string allocation_path(std::uint64_t id, std::string_view tail = {}) {
  return "/network/allocations/" + std::to_string(id) + std::string(tail);
}

}  // namespace

Result<NetworkAllocation> allocation_from(const nlohmann::json& item) {
  // A non-object item or non-object attributes gives kNoId, just as a missing id does.
  const nlohmann::json* attrs = item.is_object() ? reply::member(item, "attributes") : nullptr;
  if (!attrs || !attrs->is_object()) return fail(kNoId);
  const nlohmann::json* id = reply::member(*attrs, "id");
  if (!id || !reply::is_u64(*id)) return fail(kNoId);
  NetworkAllocation a;
  a.id = id->get<std::uint64_t>();
  // A missing or non-string ip leaves it empty.
  if (const nlohmann::json* ip = reply::member(*attrs, "ip"); ip && ip->is_string()) a.ip = ip->get<std::string>();
  a.ip_alias = filled_text(*attrs, "ip_alias");
  // A port beyond 16 bits keeps its low 16 bits, as the panel's own 16-bit field would.
  if (const nlohmann::json* port = reply::member(*attrs, "port"); port && reply::is_u64(*port))
    a.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  // Example for the port above: 70000 becomes 4464, and a missing port stays 0.
  a.notes = filled_text(*attrs, "notes");
  const nlohmann::json* primary = reply::member(*attrs, "is_default");
  // Only a JSON true marks the primary allocation; absent, null or the string "true" leave false.
  a.is_default = primary && primary->is_boolean() && primary->get<bool>();
  return a;
}

void allocation_json(const NetworkAllocation& a, std::string& out) {
  nlohmann::ordered_json o;
  o["id"] = a.id;
  o["ip"] = a.ip;
  o["ipAlias"] = a.ip_alias ? nlohmann::ordered_json(*a.ip_alias) : nlohmann::ordered_json(nullptr);
  o["port"] = a.port;
  o["notes"] = a.notes ? nlohmann::ordered_json(*a.notes) : nlohmann::ordered_json(nullptr);
  o["isDefault"] = a.is_default;
  out += o.dump();
}

void sort_allocations(std::vector<NetworkAllocation>& list) {
  std::stable_sort(list.begin(), list.end(), [](const NetworkAllocation& a, const NetworkAllocation& b) {
    // Example: ports 25567, 25565 (primary), 25566 sort as 25565, 25566, 25567. Equal ports keep
    // the panel's order because the sort is stable.
    if (a.is_default != b.is_default) return a.is_default;
    return a.port < b.port;
  });
}

Task<Result<std::string>> allocations_list(const ApiClient& c, std::string_view identifier) {
  auto url = server_url(c, identifier, "/network/allocations");
  if (!url) co_return std::move(url).take_error();
  auto reply = co_await manage_request_json(c, get_request(std::move(url).value()));
  if (!reply) co_return std::move(reply).take_error();
  std::vector<NetworkAllocation> list;
  // A non-object reply or a missing data array gives an empty list, written as "[]".
  const nlohmann::json* data = reply->is_object() ? reply::member(*reply, "data") : nullptr;
  if (data && data->is_array()) {
    for (const nlohmann::json& item : *data) {
      auto a = allocation_from(item);
      // A single item without an id fails the whole list rather than being dropped.
      if (!a) co_return std::move(a).take_error();
      list.push_back(std::move(a).value());
    }
  }
  sort_allocations(list);
  std::string out = "[";
  for (const NetworkAllocation& a : list) {
    // `out` holds only "[" until the first allocation is written, so a comma goes before every
    // later one.
    if (out.size() > 1) out += ',';
    allocation_json(a, out);
  }
  out += ']';
  co_return out;
}

Task<Result<std::string>> allocations_add(const ApiClient& c, std::string_view identifier) {
  auto url = server_url(c, identifier, "/network/allocations");
  if (!url) co_return std::move(url).take_error();
  http::Request req;
  req.method = "POST";
  req.url = std::move(url).value();
  // A POST without a body; the reply is read as the new allocation.
  auto reply = co_await manage_request_json(c, std::move(req));
  if (!reply) co_return std::move(reply).take_error();
  co_return one_allocation(*reply);
}

Task<Result<std::string>> allocations_notes(const ApiClient& c, std::string_view identifier, std::uint64_t id,
                                            std::string_view notes) {
  auto url = server_url(c, identifier, allocation_path(id));
  if (!url) co_return std::move(url).take_error();
  // Counted as the page sent it: blanks that trimming would drop count too.
  if (notes.size() > kMaxNote) co_return fail("Note trop longue (255 caractères max)");
  std::string_view trimmed = trim_white_space(notes);
  nlohmann::json body = nlohmann::json::object();
  // Example: "  hi  " is sent as "hi", and "   " is sent as null.
  body["notes"] = trimmed.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(trimmed));
  auto reply = co_await manage_request_json(c, json_request("POST", std::move(url).value(), body));
  if (!reply) co_return std::move(reply).take_error();
  co_return one_allocation(*reply);
}

Task<Result<std::string>> allocations_primary(const ApiClient& c, std::string_view identifier,
                                              std::uint64_t id) {
  auto url = server_url(c, identifier, allocation_path(id, "/primary"));
  if (!url) co_return std::move(url).take_error();
  http::Request req;
  req.method = "POST";
  req.url = std::move(url).value();
  // The reply is read as the allocation after the change.
  auto reply = co_await manage_request_json(c, std::move(req));
  if (!reply) co_return std::move(reply).take_error();
  co_return one_allocation(*reply);
}

Task<Result<void>> allocations_delete(const ApiClient& c, std::string_view identifier, std::uint64_t id) {
  auto url = server_url(c, identifier, allocation_path(id));
  if (!url) co_return std::move(url).take_error();
  http::Request req;
  req.method = "DELETE";
  req.url = std::move(url).value();
  // Result<void>: the reply body is not read.
  co_return co_await manage_request(c, std::move(req));
}

}  // namespace vorn
