/*
 * Builds the frames sent to the daemon and turns received frames into run actions. read_ws_message
 * reduces raw text to an event name plus its first string argument. handle_frame maps that name to
 * a FrameOutcome: a line or status for the page, parsed statistics, or a control action
 * (authenticated, renew, fail). Statistics arrive as JSON text inside that string argument, so
 * read_raw_stats parses it a second time.
 */
#include "console/protocol.h"

#include <nlohmann/json.hpp>

#include "util/json_read.h"

namespace vorn {

using nlohmann::json;

std::string daemon_message(std::string_view event, const json& arg) {
  json frame = json::object();
  frame["args"] = json::array({arg});
  frame["event"] = event;
  // nlohmann's default object keeps keys sorted, so "args" precedes "event" whatever the insertion
  // order.
  return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<WsMessage> read_ws_message(std::string_view text) {
  auto r = read_text_as<WsMessage>(text, [](JsonIn& in) {
    WsMessage m;
    // "event" is the only key flagged true, which makes its absence reject the frame; "args" may
    // be missing, leaving arg empty.
    read_struct(in, "WsMessage",
                {{"event", true, [&](JsonIn& j) { m.event = j.string(); }},
                 {"args", false, [&](JsonIn& j) {
                    // Only the first element can set arg. taken becomes true after it whatever its
                    // type, so ["a","b"] gives "a", while [1,"b"] gives an empty arg.
                    bool taken = false;
                    read_seq(j, [&] {
                      if (!taken && j.peek() == JsonIn::Token::String) {
                        m.arg = j.string();
                      } else {
                        j.skip();
                      }
                      taken = true;
                    });
                  }}});
    return m;
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<ConsoleStats> read_raw_stats(std::string_view text) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  auto r = read_text_as<ConsoleStats>(text, [&](JsonIn& in) {
    ConsoleStats s;
    // Each reader holds a reference to a member of s, so the readers are usable only while s lives
    // inside this lambda.
    auto count = [&](std::uint64_t& v) { return [&v](JsonIn& j) { v = j.unsigned_int(kMax, "u64"); }; };
    auto memory = count(s.memory_bytes);
    auto limit = count(s.memory_limit_bytes);
    auto disk = count(s.disk_bytes);
    auto uptime = count(s.uptime_ms);
    auto rx = count(s.network_rx_bytes);
    auto tx = count(s.network_tx_bytes);
    // Every key is optional; one that is absent keeps the ConsoleStats default, such as 0 or an
    // empty state.
    read_struct(in, "RawStats",
                {{"state", false, [&](JsonIn& j) { s.state = j.string(); }},
                 {"cpu_absolute", false, [&](JsonIn& j) { s.cpu_absolute = j.real("f64"); }},
                 {"memory_bytes", false, memory},
                 {"memory_limit_bytes", false, limit},
                 {"disk_bytes", false, disk},
                 {"network", false,
                  [&](JsonIn& j) {
                    // The rx and tx counts come from a nested "network" object, not from the top
                    // level.
                    read_struct(j, "RawNetwork", {{"rx_bytes", false, rx}, {"tx_bytes", false, tx}});
                  }},
                 {"uptime", false, uptime}});
    return s;
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string coloured(std::string_view code, std::string_view text) {
  std::string out = "\x1b[";
  out += code;
  out += 'm';
  out += text;
  // The trailing reset keeps later text uncoloured. For example, coloured("1;31","x") gives
  // ESC[1;31mx ESC[0m.
  out += "\x1b[0m";
  return out;
}

std::string daemon_prefix() {
  return coloured("1;33", "[Pterodactyl Daemon]:");
}

FrameOutcome handle_frame(const WsMessage& m) {
  const std::string& e = m.event;
  auto emit = [](ConsoleEvent ev) { return FrameOutcome{FrameAction::Emit, std::move(ev), {}}; };
  auto line = [&](std::string text) { return emit(OutputEvent{std::move(text)}); };
  if (e == "auth success") return {FrameAction::AuthSuccess, std::nullopt, {}};
  if (e == "console output" || e == "install output") return line(m.arg);
  // Here only the prefix is coloured, while a daemon error colours the whole line.
  if (e == "daemon message") return line(daemon_prefix() + " " + m.arg);
  if (e == "daemon error") return line(coloured("1;31", "[Pterodactyl Daemon]: " + m.arg));
  if (e == "install started")
    return line(coloured("1;33", "[Pterodactyl Daemon]: installation du serveur en cours\u2026"));
  if (e == "install completed") return line(coloured("1;32", "[Pterodactyl Daemon]: installation terminée."));
  if (e == "status") return emit(StatusEvent{m.arg});
  if (e == "stats") {
    // A stats argument that does not read yields the default Ignore outcome. The frame is dropped
    // and the run goes on.
    if (auto s = read_raw_stats(m.arg)) return emit(std::move(*s));
    return {};
  }
  if (e == "token expiring") return {FrameAction::Renew, std::nullopt, {}};
  if (e == "token expired") return {FrameAction::Fail, std::nullopt, kTokenExpired};
  if (e == "jwt error") return {FrameAction::Fail, std::nullopt, "jeton refusé : " + m.arg};
  // Names are matched exactly, and any other event is ignored.
  return {};
}

}  // namespace vorn
