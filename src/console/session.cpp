/*
 * Runs one console session from opening to removal. open_console fetches the first credentials,
 * registers a queue under a new id and spawns run_session on a strand. attempts then loops over
 * run_connection: it uses those credentials once, fetches fresh ones later, and backs off between
 * failures. send_console_line and close_console reach the task only through its queue, under
 * Sessions::mu. The entry is removed by close_console or, after the loop, by run_session,
 * whichever comes first.
 */
#include "console/session.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <mutex>

#include "console/queue.h"
#include "console/sessions.h"
#include "console/wakeup.h"
#include "util/runtime.h"
#include "util/text.h"

namespace vorn {

namespace asio = boost::asio;

std::chrono::milliseconds backoff_delay(std::uint32_t n) {
  // The exponent is capped at 10 so the shift stays small. For example, n=1 gives 1000 ms, n=3
  // gives 4000 ms, and n=5 would give 16000 ms but is capped at 15 s. n=0 also gives 1 s.
  std::uint32_t e = n == 0 ? 0 : std::min<std::uint32_t>(n - 1, 10);
  return std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000L << e), std::chrono::seconds(15));
}

Result<std::string> url_origin(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return fail("URL invalide");
  std::string scheme(u->scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A scheme with no known default port makes the origin opaque ("null").
  int default_port = scheme == "http" || scheme == "ws"     ? 80
                     : scheme == "https" || scheme == "wss" ? 443
                     : scheme == "ftp"                      ? 21
                                                            : -1;
  if (default_port < 0 || !u->has_authority() || u->encoded_host().empty()) return std::string("null");
  std::string host(u->encoded_host());
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string origin = scheme + "://" + host;
  if (u->has_port() && !u->port().empty() && u->port_number() != default_port)
    origin += ":" + std::to_string(u->port_number());
  return origin;
}

namespace {

bool emit_connection(const ConsoleEmitter& emit, ConnectionState state,
                     std::optional<std::string> detail = std::nullopt) {
  return emit_console_event(emit, ConnectionEvent{state, std::move(detail)});
}

// Waits out the back-off: lines typed meanwhile are dropped; a close ends the wait and the session.
// Answers true when the session is to end.
Task<bool> wait_before_retry(ConsoleQueue& queue, std::chrono::milliseconds delay) {
  auto ex = co_await asio::this_coro::executor;
  auto wake = Wakeup::create(ex);
  const auto deadline = std::chrono::steady_clock::now() + delay;
  queue.set_waker(wake);
  bool close = false;
  for (;;) {
    bool ended = false;
    auto c = queue.try_pop(ended);
    // A queue whose senders are gone ends the session just as a Close does.
    if (ended || (c && c->kind == SessionCommand::Kind::Close)) {
      close = true;
      break;
    }
    // Reads again at once without waiting, so a burst of typed lines is drained before the
    // deadline check.
    if (c) continue;
    if (std::chrono::steady_clock::now() >= deadline) break;
    co_await wake->wait_until(deadline);
  }
  // Cleared on both exits so the queue stops notifying this Wakeup.
  queue.set_waker(nullptr);
  co_return close;
}

Task<void> attempts(SessionInputs& in) {
  auto origin = url_origin(in.client.base_url);
  if (!origin) {
    emit_connection(in.emit, ConnectionState::Closed, "URL invalide");
    co_return;
  }
  if (!emit_connection(in.emit, ConnectionState::Connecting)) co_return;

  // The credentials open_console fetched serve the first attempt only; every later attempt fetches
  // its own.
  std::optional<Data> cached = std::move(in.first);
  std::uint32_t n = 0;
  for (;;) {
    RunOutcome outcome = RunClosed{};
    std::optional<Data> creds = std::move(cached);
    cached.reset();
    if (!creds) {
      std::string id = in.identifier;
      auto fresh = co_await websocket_credentials(in.client, std::move(id));
      if (fresh)
        creds = std::move(*fresh);
      else
        outcome = RunFailed{fresh.error(), false};
    }
    if (creds) {
      outcome =
          co_await run_connection(*creds, *origin, in.identifier, in.client, in.emit, *in.queue, in.timing);
      creds.reset();
    }

    if (std::holds_alternative<RunClosed>(outcome)) {
      emit_connection(in.emit, ConnectionState::Closed);
      co_return;
    }
    auto& failed = std::get<RunFailed>(outcome);
    // A run that authenticated resets the count, so the next wait is backoff(1). Otherwise
    // failures 1 to 7 retry with backoff(1..7), and the eighth in a row closes with its message.
    if (failed.authenticated) {
      n = 1;
    } else if (++n > 7) {
      emit_connection(in.emit, ConnectionState::Closed, failed.message);
      co_return;
    }
    // When the event cannot be emitted, the session ends without a Closed event.
    if (!emit_connection(in.emit, ConnectionState::Reconnecting, failed.message)) co_return;
    if (co_await wait_before_retry(*in.queue, in.timing.backoff(n))) {
      emit_connection(in.emit, ConnectionState::Closed);
      co_return;
    }
  }
}

}  // namespace

Task<void> run_session(SessionInputs in) {
  co_await attempts(in);
  // From here nothing can be queued; the entry goes unless console_disconnect took it already.
  in.queue->close_receiver();
  // sessions and id are kept in locals because resetting `in` releases the client, emitter and
  // queue before the lock is taken.
  std::shared_ptr<Sessions> sessions = std::move(in.sessions);
  std::uint64_t id = in.id;
  in = SessionInputs{};
  std::lock_guard lk(sessions->mu);
  // Erasing an id that close_console already removed does nothing.
  sessions->connections.erase(id);
}

Task<Result<std::uint64_t>> open_console(std::shared_ptr<Sessions> sessions, ApiClient client,
                                         std::string identifier, ConsoleEmitter emit, ConsoleTiming timing) {
  std::string id_text = identifier;
  auto creds = co_await websocket_credentials(client, std::move(id_text));
  if (!creds) co_return std::move(creds).take_error();
  // The id is taken only after the credentials arrived, so a failed open uses none; the first
  // session gets 1.
  std::uint64_t id = sessions->counter.fetch_add(1) + 1;
  auto queue = std::make_shared<ConsoleQueue>();
  {
    std::lock_guard lk(sessions->mu);
    sessions->connections.emplace(id, queue);
  }
  SessionInputs in{std::move(client),
                   std::move(identifier),
                   std::move(*creds),
                   std::move(emit),
                   std::move(queue),
                   std::move(sessions),
                   id,
                   std::move(timing)};
  // Detached: the task owns its inputs and open_console answers without waiting for it.
  asio::co_spawn(asio::make_strand(runtime()), run_session(std::move(in)), asio::detached);
  co_return id;
}

Result<void> send_console_line(Sessions& sessions, std::uint64_t id, std::string_view command) {
  std::string_view line = trim_white_space(command);
  if (line.empty()) return {};
  // The 2000 limit counts characters of the trimmed line; any CR or LF is refused.
  if (char_count(line) > 2000 || line.find_first_of("\r\n") != std::string_view::npos)
    return fail(kCommandInvalid);
  std::lock_guard lk(sessions.mu);
  auto it = sessions.connections.find(id);
  // A queue that no longer accepts items is reported like a missing session.
  if (it == sessions.connections.end() || !it->second->push(SessionCommand::command(std::string(line))))
    return fail(kSessionClosed);
  return {};
}

void close_console(Sessions& sessions, std::uint64_t id) {
  std::lock_guard lk(sessions.mu);
  auto it = sessions.connections.find(id);
  if (it == sessions.connections.end()) return;
  // The entry is removed under the lock first, so later sends fail. The task then finds Close
  // ahead of the end of its senders.
  std::shared_ptr<ConsoleQueue> queue = std::move(it->second);
  sessions.connections.erase(it);
  queue->push(SessionCommand::close());
  queue->drop_sender();
}

}  // namespace vorn
