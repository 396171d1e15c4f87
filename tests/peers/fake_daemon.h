#pragma once
// A fake game daemon's console socket on 127.0.0.1 (ws, or wss with the fake panel's test CA). It checks
// the Origin header and the token of the "auth" frame, answers "auth success" or "jwt error", asks for
// nothing, and plays a script of frames, closes and drops. Every handshake and frame it receives is
// recorded.
//
// Script (JSON; the same for tests and for the fake-daemon program):
//   {
//     "tokens": ["tok-1"],          // tokens that "auth" accepts; any other gets "jwt error"
//     "origin": "http://...",       // the Origin a connection must carry; absent: any, but one is required
//     "upgrade": "accept",          // "refuse": 403; "stall": the handshake is never answered
//     "auth": "answer",             // "silent": "auth" gets no answer; "daemonError": a "daemon error"
//     instead "afterAuth": [step, ...],     // run after the first "auth success" of a connection "logs":
//     ["line", ...],        // sent as "console output" for "send logs" "stats": [payload, ...],      // each
//     sent as a "stats" frame (argument: the payload's JSON text, or
//                                   // the text itself when it is a string) for "send stats"
//     "echo": false,                // each "send command" comes back as "console output"
//     "greet": [step, ...],         // run as soon as the connection is open
//     "read": true,                 // false: nothing is read (no frame, and no ping answered)
//     "connections": [script, ...]  // the i-th connection takes the i-th script's members over these ones
//                                   // (the last one for later connections)
//   }
// Steps: {"frame": {"event": "...", "args": [...]}}, {"raw": "text frame"}, {"binary": "bytes"},
// {"delayMs": 50}, {"close": true} (close frame, then the TCP connection ends), {"drop": true} (the TCP
// connection ends at once, without a close frame), {"reset": true} (the TCP connection is reset),
// {"flood": {"count": 1000, "line": "text"}} (that many console output frames as fast as the socket takes
// them, each line followed by a space and its number; with "stallMs": N, a frame the client has not taken
// within N ms ends the flood and the connection, and the connection's record gets "flood": {"sent",
// "stalled"}).
//
// Control (plain HTTP on the same port, never recorded): GET /__fake/connections, POST /__fake/script,
// POST /__fake/send (steps sent on every open connection).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/settle.h"

namespace vorn::test {

class FakeDaemon {
 public:
  explicit FakeDaemon(bool tls = false, nlohmann::json script = default_script());
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>/api/servers/<identifier>/ws" (wss with TLS).
  std::string socket_url(const std::string& identifier = "abc") const;
  const std::string& ca_pem() const;

  void load(nlohmann::json script);
  void set(const std::string& key, nlohmann::json value);
  // Runs the steps on every open connection.
  void send(nlohmann::json steps);

  // One entry per connection that reached the daemon, in order: {"origin": ... or null, "userAgent": ... or
  // null, "host": ..., "target": ..., "upgraded": bool, "frames": [received frame, parsed when JSON, else
  // the text], "open": bool}.
  nlohmann::json connections() const;
  std::size_t connection_count() const;
  // Waits (bounded) until `pred(connections())` holds; answers whether it did.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& pred,
                std::chrono::milliseconds limit = kPatience) const;

  static nlohmann::json default_script();
  static constexpr const char* kToken = "tok-1";

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The frames of a recorded connection whose event is `event`.
nlohmann::json frames_named(const nlohmann::json& connection, const std::string& event);

}  // namespace vorn::test
