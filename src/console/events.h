#pragma once
// What a console session tells the page: connection changes, output lines, the daemon's power state and
// its statistics, each one compact JSON object whose first key is "event"; and the outcome of one
// connection run.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace vorn {

enum class ConnectionState { Connecting, Connected, Reconnecting, Closed };

struct ConsoleStats {
  std::string state;
  double cpu_absolute = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t memory_limit_bytes = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t network_rx_bytes = 0;
  std::uint64_t network_tx_bytes = 0;
  std::uint64_t uptime_ms = 0;
  bool operator==(const ConsoleStats&) const = default;
};

struct ConnectionEvent {
  ConnectionState state;
  std::optional<std::string> detail;
};
struct OutputEvent {
  std::string line;
};
struct StatusEvent {
  std::string state;
};

using ConsoleEvent = std::variant<ConnectionEvent, OutputEvent, StatusEvent, ConsoleStats>;

// The event as the page receives it, e.g. {"event":"connection","state":"connecting"}: keys in the order of
// each kind, "detail" left out when there is none, "cpuAbsolute" as the shortest text that reads back to
// the same double (null when not finite). Text that is not UTF-8 is written with U+FFFD in its place.
std::string console_event_json(const ConsoleEvent& e);

// The session's page channel.
struct ConsoleEmitter {
  // Delivers one event's JSON text, in order; false once the page that opened the console is gone.
  std::function<bool(std::string json_text)> send;
  // Whether the page has taken enough of what was sent for more to follow. When not, keeps `wake` (in
  // place of any kept before) and calls it once, from any thread, when it has. Empty: always.
  std::function<bool(const std::function<void()>& wake)> room;

  bool operator()(std::string json_text) const { return send(std::move(json_text)); }
  bool has_room(const std::function<void()>& wake) const { return !room || room(wake); }
};

inline bool emit_console_event(const ConsoleEmitter& emit, const ConsoleEvent& e) {
  return emit(console_event_json(e));
}

// How one connection run (or a failed credentials fetch) ended.
struct RunClosed {};
struct RunFailed {
  std::string message;
  bool authenticated = false;
};
using RunOutcome = std::variant<RunClosed, RunFailed>;

}  // namespace vorn
