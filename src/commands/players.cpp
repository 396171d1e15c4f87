// The player commands: query_players (a game server's players, read from the game server itself) and
// player_history (a server's hourly player counts).
#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "monitor/players_history.h"
#include "players/query.h"

namespace vorn {
namespace {

using nlohmann::json;

// A port as a target holds it: an integer from 0 to 65535.
Result<std::uint16_t> read_port(const json& v) {
  // Integers of either sign are accepted and checked against the range in their own kind, so -1
  // fails the lower bound and 70000 the upper one, both with the "invalid value" message. A string
  // such as "80" or a float such as 80.0 falls through to the type error.
  if (v.is_number_unsigned() || v.is_number_integer()) {
    bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 65535
                                       : v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 65535;
    // The value is known to be within 0..65535 here, so reading it as a signed 64-bit integer
    // loses nothing, even for unsigned input.
    if (fits) return static_cast<std::uint16_t>(v.get<std::int64_t>());
    return fail(fmt::format("invalid value: {}, expected u16", describe_unexpected(v)));
  }
  return fail(invalid_type(v, "u16"));
}

// One target: {"host", "port"} (other keys ignored) or [host, port].
Result<QueryTarget> read_target(const json& v) {
  const json* host = nullptr;
  const json* port = nullptr;
  if (v.is_object()) {
    auto h = v.find("host");
    auto p = v.find("port");
    // Both keys are looked up before either is read, and a missing host is reported ahead of a
    // missing port.
    if (h == v.end()) return fail("missing field `host`");
    if (p == v.end()) return fail("missing field `port`");
    host = &*h;
    port = &*p;
  } else if (v.is_array()) {
    // An array must hold exactly two elements, host first and port second, so [host] and [host,
    // port, extra] are both refused by length.
    if (v.size() != 2)
      return fail(fmt::format("invalid length {}, expected struct QueryTarget with 2 elements", v.size()));
    host = &v[0];
    port = &v[1];
  } else {
    return fail(invalid_type(v, "struct QueryTarget"));
  }
  // The host's type is checked before the port is read, so {"host": 1, "port": "x"} reports the
  // host.
  if (!host->is_string()) return fail(invalid_type(*host, "a string"));
  auto p = read_port(*port);
  if (!p) return std::move(p).take_error();
  return QueryTarget{host->get<std::string>(), *p};
}

// Every element must read as a target: the first bad one ends the reading with its own error, and
// an empty array gives an empty list.
Result<std::vector<QueryTarget>> read_targets(const json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<QueryTarget> out;
  out.reserve(v.size());
  for (const json& e : v) {
    auto t = read_target(e);
    if (!t) return std::move(t).take_error();
    out.push_back(std::move(*t));
  }
  return out;
}

// Absent and null: the automatic choice.
std::optional<std::optional<QueryMethod>> arg_method(Invocation& inv) {
  // The outer optional says whether the command goes on, and the inner one is empty for the
  // automatic choice. A null pointer from arg_member ends the reading with nothing, and
  // query_players then returns.
  const json* v = arg_member(inv, "method", false);
  if (!v) return std::nullopt;
  // A JSON null yields an outer value holding an empty inner one, which query_players reads as the
  // automatic choice.
  if (v->is_null()) return std::optional<std::optional<QueryMethod>>(std::in_place);
  if (!v->is_string()) {
    inv.reject(args_message(inv.name(), "method", invalid_type(*v, "enum QueryMethod")));
    return std::nullopt;
  }
  auto m = query_method_from_name(v->get_ref<const std::string&>());
  if (!m) {
    inv.reject(args_message(inv.name(), "method",
                            fmt::format("unknown variant `{}`, expected one of `a2s`, `mcquery`, `mcslp`, "
                                        "`bedrock`",
                                        v->get_ref<const std::string&>())));
    return std::nullopt;
  }
  return std::optional<QueryMethod>(*m);
}

Task<void> query_players(Invocation inv) {
  auto targets = arg_record<std::vector<QueryTarget>>(inv, "targets", read_targets);
  if (!targets) co_return;
  auto method = arg_method(inv);
  if (!method) co_return;

  // This message is the answer when a method is named but targets is empty, because neither query
  // branch then runs.
  Result<PlayerQueryResult> r = fail("Aucune adresse à interroger");
  if (!*method) {
    r = co_await query_auto(std::move(*targets), {kAllQueryMethods.begin(), kAllQueryMethods.end()});
  } else if (!targets->empty()) {
    // Only the first address is asked for a given method; the others are not even checked.
    r = co_await query_one(std::move(targets->front()), **method);
  }
  if (!r) co_return inv.reject(r.error());
  inv.resolve_text(query_result_json(*r));
}

void player_history_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) return;
  auto identifier = arg_string(inv, "identifier");
  if (!identifier) return;
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) return;
  // The history is looked up under "panelId/identifier", so panel "p1" and server "abc" give
  // "p1/abc".
  inv.resolve_text(buckets_json(player_history(*monitor, *panel_id + "/" + *identifier)));
}

}  // namespace

VORN_COMMAND(query_players, query_players);
VORN_COMMAND(player_history, player_history_command);

}  // namespace vorn
