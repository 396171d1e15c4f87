/*
 * Serialises each console event kind to compact JSON by hand. The Writer visitor opens the object
 * with its "event" pair and appends every further field through put_key, put_string and put_uint;
 * console_event_json then adds the closing brace. Each field after "event" begins with a comma, so
 * every opening literal must already hold one pair. Strings go through nlohmann with the replace
 * handler, so text that is not UTF-8 still yields an event.
 */
#include "console/events.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string_view>

namespace vorn {

namespace {

using nlohmann::json;

// Strings as JSON; bytes that are not UTF-8 become U+FFFD rather than failing the whole event.
void put_string(std::string& out, std::string_view s) {
  out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The leading comma relies on a pair already being written, which is always the "event" pair. Keys
// are quoted and escaped the same way as values.
void put_key(std::string& out, std::string_view key) {
  out += ',';
  put_string(out, key);
  out += ':';
}

void put_uint(std::string& out, std::string_view key, std::uint64_t v) {
  put_key(out, key);
  // Written as a bare decimal number without quotes, for example "uptimeMs":1500.
  out += std::to_string(v);
}

const char* state_text(ConnectionState s) {
  switch (s) {
    case ConnectionState::Connecting:
      return "connecting";
    case ConnectionState::Connected:
      return "connected";
    case ConnectionState::Reconnecting:
      return "reconnecting";
    case ConnectionState::Closed:
      return "closed";
  }
  // Reached only for a value outside the four enumerators. It still yields valid output.
  return "closed";
}

struct Writer {
  std::string& out;
  void operator()(const ConnectionEvent& e) const {
    out += R"({"event":"connection")";
    put_key(out, "state");
    put_string(out, state_text(e.state));
    // Only a missing detail is left out. An empty string is written as "detail":"".
    if (e.detail) {
      put_key(out, "detail");
      put_string(out, *e.detail);
    }
  }
  void operator()(const OutputEvent& e) const {
    out += R"({"event":"output")";
    put_key(out, "line");
    put_string(out, e.line);
  }
  void operator()(const StatusEvent& e) const {
    out += R"({"event":"status")";
    put_key(out, "state");
    put_string(out, e.state);
  }
  void operator()(const ConsoleStats& s) const {
    out += R"({"event":"stats")";
    put_key(out, "state");
    put_string(out, s.state);
    put_key(out, "cpuAbsolute");
    // nlohmann writes the shortest text that reads back to the same double
    out += std::isfinite(s.cpu_absolute) ? json(s.cpu_absolute).dump() : "null";
    put_uint(out, "memoryBytes", s.memory_bytes);
    put_uint(out, "memoryLimitBytes", s.memory_limit_bytes);
    put_uint(out, "diskBytes", s.disk_bytes);
    put_uint(out, "networkRxBytes", s.network_rx_bytes);
    put_uint(out, "networkTxBytes", s.network_tx_bytes);
    put_uint(out, "uptimeMs", s.uptime_ms);
  }
};

}  // namespace

std::string console_event_json(const ConsoleEvent& e) {
  std::string out;
  // The visitor never writes the closing brace, so it is appended here once for every kind.
  std::visit(Writer{out}, e);
  out += '}';
  return out;
}

}  // namespace vorn
