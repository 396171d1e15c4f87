#pragma once
// One open console: its session task holds one daemon connection after another until the console is
// closed or given up, relays the daemon's events to the page, and forwards the lines the user types.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/panel_client.h"
#include "api/websocket.h"
#include "console/events.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

struct Sessions;
class ConsoleQueue;

// The wait before the next attempt after `n` failed attempts in a row (n >= 1): 1, 2, 4, 8 s, then 15 s.
std::chrono::milliseconds backoff_delay(std::uint32_t n);

// The console's time limits; tests shorten them.
struct ConsoleTiming {
  // Name resolution, TCP, TLS and the WebSocket handshake together.
  std::chrono::milliseconds connect_limit{15'000};
  // From the "auth" frame to the daemon's "auth success".
  std::chrono::milliseconds auth_limit{15'000};
  // A WebSocket ping this often; nothing read from the daemon (no pong, no frame) for `pong_limit` ends the
  // connection. While the run does not read, having enough read ahead already, the time does not count.
  std::chrono::milliseconds ping_every{30'000};
  std::chrono::milliseconds pong_limit{60'000};
  // How long one write (a frame, a ping) may wait for the daemon to take it before the connection ends.
  std::chrono::milliseconds write_limit{15'000};
  // How long a closing handshake may take before the connection is dropped.
  std::chrono::milliseconds close_grace{2'000};
  std::function<std::chrono::milliseconds(std::uint32_t n)> backoff = backoff_delay;
  // Certificate authorities (PEM) to trust instead of the system's. Tests only.
  std::string ca_pem;
};

// The ASCII serialisation of the origin of `url`: scheme "://" host, and ":" port when the port is not the
// scheme's default; "null" for a URL whose origin is opaque. Fails when `url` does not parse.
Result<std::string> url_origin(std::string_view url);

// One connection to the daemon, from the opening handshake to its end (Part of a session: runs on the
// session's strand and takes items off its queue while it runs).
Task<RunOutcome> run_connection(const Data& credentials, const std::string& origin,
                                const std::string& identifier, const ApiClient& client,
                                const ConsoleEmitter& emit, ConsoleQueue& queue, const ConsoleTiming& timing);

struct SessionInputs {
  ApiClient client;
  std::string identifier;
  Data first;  // the credentials console_connect fetched, for the first attempt only
  ConsoleEmitter emit;
  std::shared_ptr<ConsoleQueue> queue;
  std::shared_ptr<Sessions> sessions;
  std::uint64_t id = 0;
  ConsoleTiming timing;
};

// The session task: "connecting", one run after another with back-off, "closed" at the end; removes its
// own entry from `sessions` when it ends.
Task<void> run_session(SessionInputs in);

// ---- what the page's console commands do

// Fetches the credentials, registers a new session and starts its task (detached, on a strand of the
// runtime); answers the session id. A failure registers nothing and uses up no id.
Task<Result<std::uint64_t>> open_console(std::shared_ptr<Sessions> sessions, ApiClient client,
                                         std::string identifier, ConsoleEmitter emit, ConsoleTiming timing);

inline constexpr const char* kCommandInvalid = "Commande invalide (une seule ligne, 2000 caractères max)";
inline constexpr const char* kSessionClosed = "Session de console fermée";

// Queues one console line (trimmed; nothing for an empty one). Never waits.
Result<void> send_console_line(Sessions& sessions, std::uint64_t id, std::string_view command);
// Removes the session and tells its task to close; nothing when it is not open.
void close_console(Sessions& sessions, std::uint64_t id);

}  // namespace vorn
