/*
 * Builds and sends the panel's HTTP requests and reads their JSON replies. send_request adds the
 * bearer key and the Accept header, picks the client or Application budget from the URL prefix,
 * takes a place in that budget before sending and lets the budget learn from every answer; it then
 * maps status codes onto French messages. fetch_pages walks a paged list through send_default,
 * read_json and read_meta, handing each page's data to the caller's reader, while for_each_item
 * unwraps each item's attributes for such readers.
 */
#include "api/request.h"

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <vector>

#include "api/rate_budget.h"
#include "api/records.h"

namespace vorn {

namespace {

constexpr const char* kUnexpected = "Réponse inattendue : est-ce bien un panel Pterodactyl ?";
constexpr std::uint32_t kMaxPages = 100;

std::string status_text(int status) {
  auto phrase = http::reason_phrase(status);
  // A status without a known phrase prints as its number followed by "<unknown status code>".
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// "Le panel a répondu {status}", with the first error detail of the panel's error list when it has one.
std::string panel_answered(const http::Response& r) {
  std::string base = "Le panel a répondu " + status_text(r.status);
  // The detail is added only when the body arrived whole and parses as an object whose errors
  // array starts with an object holding a string detail; anything else keeps the bare status.
  if (r.body_error) return base;
  auto v = nlohmann::json::parse(r.body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return base;
  auto errs = v.find("errors");
  if (errs == v.end() || !errs->is_array() || errs->empty()) return base;
  const auto& first = (*errs)[0];
  if (!first.is_object()) return base;
  auto detail = first.find("detail");
  if (detail == first.end() || !detail->is_string()) return base;
  return base + " : " + detail->get<std::string>();
}

}  // namespace

std::string client_url(const ApiClient& c, std::string_view path) {
  return c.base_url + "/api/client" + std::string(path);
}

std::string application_url(const ApiClient& c, std::string_view path) {
  return c.base_url + "/api/application" + std::string(path);
}

http::Request get_request(std::string url, QueryPairs query) {
  http::Request r;
  r.method = "GET";
  r.url = std::move(url);
  r.query = std::move(query);
  return r;
}

http::Request json_request(std::string method, std::string url, const nlohmann::json& body) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = body.dump();
  return r;
}

Task<Result<http::Response>> send_request(const ApiClient& c, http::Request req, std::string_view refused,
                                          std::string_view not_found) {
  req.headers.push_back({"Authorization", "Bearer " + c.key, true});
  req.headers.push_back({"Accept", "application/vnd.pterodactyl.v1+json"});
  const std::string application = c.base_url + "/api/application";
  // A URL starting with the base plus /api/application counts against the Application budget;
  // every other URL counts against the client budget.
  ApiFamily family =
      req.url.compare(0, application.size(), application) == 0 ? ApiFamily::Application : ApiFamily::Client;
  std::shared_ptr<RateBudget> budget = rate_budget(c.base_url, family, c.key);
  // A refused admission sends nothing and reads the same as the panel's own 429.
  if (!co_await budget->admit(c.urgency, c.on_held)) co_return fail(kRateLimited);
  auto sent = co_await c.http->send(std::move(req));
  // Learning happens before the status is checked, so a 429 or an error reply still updates the
  // limit, the count and the wait.
  if (sent) budget->learn(*sent);
  if (!sent) {
    // The panel's wording names no time-out of its own: a request that ran out of time failed to send.
    std::string_view why = sent.error() == http::kTimedOutDescription ? http::kSendDescription : sent.error();
    co_return fail("Connexion impossible : " + std::string(why));
  }
  http::Response& r = *sent;
  if (r.status >= 200 && r.status <= 299) co_return std::move(r);
  // 401 and 403 share the caller's refused message; send_default passes kKeyRefused and kNotFound.
  if (r.status == 401 || r.status == 403) co_return fail(std::string(refused));
  if (r.status == 404) co_return fail(std::string(not_found));
  if (r.status == 429) co_return fail(kRateLimited);
  co_return fail(panel_answered(r));
}

Task<Result<http::Response>> send_default(const ApiClient& c, http::Request req) {
  return send_request(c, std::move(req), kKeyRefused, kNotFound);
}

Error unreadable(std::string_view description) {
  return fail(fmt::format("Réponse illisible : {}", description));
}

Result<nlohmann::json> read_json(const http::Response& r) {
  return read_json(r, KeyRule::LastWins);
}

Result<nlohmann::json> read_json(const http::Response& r, KeyRule keys) {
  if (r.body_error) return unreadable(*r.body_error);
  // LastWins leaves duplicate keys to the JSON library, which keeps the last value.
  if (keys == KeyRule::LastWins) {
    auto v = nlohmann::json::parse(r.body, nullptr, false);
    if (v.is_discarded()) return unreadable(kDecodeError);
    return v;
  }
  // The keys of every open object, innermost last; a key met twice in one object ends the parse.
  std::vector<std::set<std::string>> open;
  bool twice = false;
  // Every callback returns true, so nothing is dropped; a duplicate only sets twice, which is
  // checked after the parse. Keys are compared per object, so {"a":1,"b":{"a":2}} passes but
  // {"a":1,"a":2} does not.
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open.emplace_back();
    } else if (event == E::object_end) {
      open.pop_back();
    } else if (event == E::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second) {
      twice = true;
    }
    return true;
  };
  auto v = nlohmann::json::parse(r.body, watch, false);
  if (v.is_discarded() || twice) return unreadable(kDecodeError);
  return v;
}

Result<void> check_server_identifier(std::string_view id) {
  // Only ASCII letters, digits and '-' pass, which keeps a '/' or '?' out of the URL path built
  // from the identifier; an empty identifier is refused.
  bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
  });
  if (!ok) return fail("Identifiant de serveur invalide");
  return {};
}

Task<Result<void>> check_list_reply(const ApiClient& c, std::string list_url) {
  QueryPairs query;
  // One item is enough, because only the reply's shape is checked, not its contents.
  query.emplace_back("per_page", "1");
  auto r = co_await send_default(c, get_request(std::move(list_url), std::move(query)));
  if (!r) co_return std::move(r).take_error();
  if (r->body_error) co_return fail(kUnexpected);
  auto v = nlohmann::json::parse(r->body, nullptr, false);
  if (!v.is_object()) co_return fail(kUnexpected);
  auto obj = v.find("object");
  // Any successful reply that is not a JSON object whose object member is "list" is taken as
  // coming from something other than a panel.
  if (obj == v.end() || !obj->is_string() || obj->get<std::string>() != "list") co_return fail(kUnexpected);
  co_return Result<void>{};
}

Task<Result<void>> check_admin_key(const ApiClient& c) {
  return check_list_reply(c, application_url(c, "/nodes"));
}

// Stops at the first item that is not an object with an attributes object, or at the first reader
// failure, which is answered unchanged.
Result<void> for_each_item(const nlohmann::json& data,
                           const std::function<Result<void>(const nlohmann::json&)>& read) {
  if (!data.is_array()) return fail(kDecodeError);
  for (const auto& item : data) {
    if (!item.is_object()) return fail(kDecodeError);
    auto a = item.find("attributes");
    if (a == item.end() || !a->is_object()) return fail(kDecodeError);
    if (auto r = read(*a); !r) return r;
  }
  return {};
}

Task<Result<void>> fetch_pages(const ApiClient& c, std::string list_url, QueryPairs extra,
                               std::uint32_t page_size, PageReader reader, KeyRule keys) {
  for (std::uint32_t page = 1;; ++page) {
    QueryPairs q;
    q.emplace_back("page", std::to_string(page));
    q.emplace_back("per_page", std::to_string(page_size));
    q.insert(q.end(), extra.begin(), extra.end());
    auto r = co_await send_default(c, get_request(list_url, std::move(q)));
    if (!r) co_return std::move(r).take_error();
    auto body = read_json(*r, keys);
    if (!body) co_return std::move(body).take_error();
    // A missing data member fails the page, while a missing meta counts as a single page.
    if (!body->is_object()) co_return unreadable(kDecodeError);
    auto data = body->find("data");
    if (data == body->end()) co_return unreadable(kDecodeError);
    Meta meta;
    auto m = body->find("meta");
    if (m != body->end()) {
      auto read_m = read_meta(*m);
      if (!read_m) co_return unreadable(read_m.error());
      meta = *read_m;
    }
    Result<void> read = reader(*data);
    if (!read) co_return unreadable(read.error());
    // Every reply says anew how many pages there are; the list stops at 100 whatever it says.
    std::uint32_t total = meta.pagination.total_pages;
    // For example, a total of 3 stops after page 3, a total of 0 or none stops after page 1, and a
    // total of 250 stops after page 100.
    std::uint32_t last = total == 0 ? 1 : std::min(total, kMaxPages);
    if (page >= last) co_return Result<void>{};
  }
}

}  // namespace vorn
