// One connection run: open the daemon's WebSocket (TCP or TLS) within the time limit, authenticate, relay
// frames to the page and queued lines to the daemon, renew the token, watch liveness, and end.
#include <openssl/ssl.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <random>
#include <variant>

#include "console/protocol.h"
#include "console/queue.h"
#include "console/session.h"
#include "console/wakeup.h"
#include "util/http.h"

namespace vorn {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageMax = 4 * 1024 * 1024;
// Bytes of frames read ahead of the loop; the reader waits beyond this, so that a daemon that talks faster
// than the loop, or than the page behind it, holds at most this much here (and one frame more). The page's
// channel has a budget of its own; a MiB ahead keeps the loop as busy as more would.
constexpr std::size_t kInboxBytes = 1024 * 1024;

// ---- the address

struct Target {
  bool tls = false;
  std::string host;         // for the resolver, without brackets
  std::string host_header;  // host and, when the address names one, ":" port
  std::string port;
  std::string path;  // path and query
  bool ip_literal = false;
};

Result<Target> parse_target(std::string_view socket) {
  auto invalid = [](std::string_view why) {
    return fail("Adresse WebSocket invalide : " + std::string(why));
  };
  auto u = boost::urls::parse_absolute_uri(socket);
  if (!u) return invalid("URL error: " + u.error().message());
  std::string scheme(u->scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Target t;
  if (scheme == "wss")
    t.tls = true;
  else if (scheme != "ws")
    return invalid("URL error: URL scheme not supported");
  if (!u->has_authority() || u->encoded_host().empty()) return invalid("URL error: no host name in the URL");
  auto kind = u->host_type();
  t.ip_literal = kind == boost::urls::host_type::ipv4 || kind == boost::urls::host_type::ipv6 ||
                 kind == boost::urls::host_type::ipvfuture;
  t.host_header = std::string(u->encoded_host());
  t.host = kind == boost::urls::host_type::ipv6 ? std::string(u->encoded_host_address()) : t.host_header;
  bool explicit_port = u->has_port() && !u->port().empty();
  t.port = explicit_port ? std::string(u->port()) : (t.tls ? "443" : "80");
  if (explicit_port) t.host_header += ":" + t.port;
  t.path = u->encoded_path().empty() ? "/" : std::string(u->encoded_path());
  if (u->has_query()) t.path += "?" + std::string(u->encoded_query());
  return t;
}

// ---- what the loop and the frame reader share (both on the session's strand)

struct Inbox {
  std::deque<std::string> frames;
  std::size_t bytes = 0;          // of `frames`
  std::optional<error_code> end;  // the read that ended the stream
  bool stop = false;              // the run is over: the reader leaves
  bool paused = false;            // the reader waits for room: what the daemon sends waits unread
  Clock::time_point last_heard;   // the last frame or pong read
  std::shared_ptr<Wakeup> loop;   // woken for each frame and at the end
  std::shared_ptr<Wakeup> space;  // wakes the reader when the loop took frames
};

bool stream_ended(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated;
}

template <class WS>
Task<void> read_frames(std::shared_ptr<WS> ws, std::shared_ptr<Inbox> in) {
  beast::flat_buffer buf;
  while (!in->stop) {
    error_code ec;
    co_await ws->async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (in->stop) break;
    if (ec) {
      in->end = ec;
      in->loop->notify();
      break;
    }
    in->last_heard = Clock::now();
    if (ws->got_text()) {
      in->frames.push_back(beast::buffers_to_string(buf.data()));
      in->bytes += in->frames.back().size();
      in->loop->notify();
    }
    buf.consume(buf.size());
    if (in->bytes >= kInboxBytes && !in->stop) {
      // The silence of a daemon that is not read is not the daemon's: its clock stands still.
      const auto since = Clock::now();
      in->paused = true;
      while (in->bytes >= kInboxBytes && !in->stop) co_await in->space->wait();
      in->paused = false;
      in->last_heard += Clock::now() - since;
    }
  }
}

// A closing handshake that may take at most `grace` before the connection is dropped; nobody waits for it.
template <class WS>
Task<void> close_gracefully(std::shared_ptr<WS> ws, std::chrono::milliseconds grace) {
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, grace);
  timer->async_wait([ws, timer](error_code ec) {
    if (!ec) beast::get_lowest_layer(*ws).close();
  });
  error_code ec;
  co_await ws->async_close(websocket::close_code::none, asio::redirect_error(asio::use_awaitable, ec));
  timer->cancel();
  beast::get_lowest_layer(*ws).close();
}

// Ends the connection when a write has not completed in time: a daemon that stops reading must not hold a
// run, and the page's "connected", forever.
struct WriteWatch {
  explicit WriteWatch(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  std::uint64_t armed = 0;  // the write being watched; 0: none
  std::uint64_t count = 0;
  bool fired = false;
  // After the write: a time-up already on its way no longer counts.
  void disarm() {
    armed = 0;
    timer.cancel();
  }
};

// Stops whatever the opening waits on once its time is up.
struct OpenWatch {
  explicit OpenWatch(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool fired = false;
  bool done = false;
  tcp::resolver* resolver = nullptr;
  beast::tcp_stream* stream = nullptr;
};

// ---- the run on one stream type

template <class WS>
class Run {
 public:
  Run(std::shared_ptr<WS> ws, const Target& target, const Data& creds, const std::string& origin,
      const std::string& identifier, const ApiClient& client, const ConsoleEmitter& emit, ConsoleQueue& queue,
      const ConsoleTiming& timing)
      : ws_(std::move(ws)),
        target_(target),
        creds_(creds),
        origin_(origin),
        identifier_(identifier),
        client_(client),
        emit_(emit),
        queue_(queue),
        timing_(timing) {}

  Task<RunOutcome> run() {
    auto ex = co_await asio::this_coro::executor;
    if (auto failed = co_await open(ex)) co_return RunFailed{std::move(*failed), false};

    ws_->text(true);
    watch_ = std::make_shared<WriteWatch>(ex);
    error_code ec;
    {
      std::string auth = daemon_message("auth", creds_.token);
      arm_write_watch();
      co_await ws_->async_write(asio::buffer(auth), asio::redirect_error(asio::use_awaitable, ec));
      watch_->disarm();
    }
    if (ec || watch_->fired) {
      drop();
      co_return RunFailed{kAuthNotSent, false};
    }

    in_ = std::make_shared<Inbox>();
    in_->loop = Wakeup::create(ex);
    in_->space = Wakeup::create(ex);
    in_->last_heard = Clock::now();
    std::weak_ptr<Inbox> weak = in_;
    ws_->control_callback([weak](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      if (auto in = weak.lock()) in->last_heard = Clock::now();
    });
    queue_.set_waker(in_->loop);
    std::weak_ptr<Wakeup> loop_wake = in_->loop;
    page_room_ = [loop_wake] {
      if (auto w = loop_wake.lock()) w->notify();
    };
    asio::co_spawn(ex, read_frames(ws_, in_), asio::detached);

    RunOutcome outcome = co_await loop();

    queue_.set_waker(nullptr);
    in_->stop = true;
    in_->space->notify();
    ws_->control_callback();
    if (std::holds_alternative<RunClosed>(outcome) && closing_)
      asio::co_spawn(ex, close_gracefully(ws_, timing_.close_grace), asio::detached);
    else
      drop();
    co_return outcome;
  }

 private:
  // Resolution, TCP, TLS and the WebSocket handshake within the limit; a message on failure.
  Task<std::optional<std::string>> open(const asio::any_io_executor& ex) {
    auto watch = std::make_shared<OpenWatch>(ex);
    tcp::resolver resolver(ex);
    auto& lowest = beast::get_lowest_layer(*ws_);
    watch->resolver = &resolver;
    watch->stream = &lowest;
    watch->timer.expires_after(timing_.connect_limit);
    watch->timer.async_wait([watch](error_code ec) {
      if (ec || watch->done) return;
      watch->fired = true;
      watch->resolver->cancel();
      watch->stream->close();
    });
    auto result = co_await handshake(resolver);
    watch->done = true;
    watch->timer.cancel();
    if (watch->fired) co_return std::string(kConnectTimeout);
    if (!result) co_return std::nullopt;
    co_return "Connexion impossible : " + result->message();
  }

  Task<std::optional<error_code>> handshake(tcp::resolver& resolver) {
    error_code ec;
    auto endpoints = co_await resolver.async_resolve(target_.host, target_.port,
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    co_await beast::get_lowest_layer(*ws_).async_connect(endpoints,
                                                         asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    if constexpr (!std::is_same_v<typename WS::next_layer_type, beast::tcp_stream>) {
      auto& tls = ws_->next_layer();
      if (!target_.ip_literal && !SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str()))
        co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(target_.host));
      co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return ec;
    }
    ws_->read_message_max(kMessageMax);
    std::string origin = origin_;
    ws_->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      req.erase(beast::http::field::user_agent);
      req.set(beast::http::field::origin, origin);
    }));
    co_await ws_->async_handshake(target_.host_header, target_.path,
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    co_return std::nullopt;
  }

  void drop() {
    error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }

  void arm_write_watch() {
    watch_->fired = false;
    watch_->armed = ++watch_->count;
    watch_->timer.expires_after(timing_.write_limit);
    watch_->timer.async_wait([watch = watch_, ws = ws_, mine = watch_->armed](error_code ec) {
      if (ec || watch->armed != mine) return;
      watch->fired = true;
      beast::get_lowest_layer(*ws).close();
    });
  }

  // Waits until the write has completed or its time is up.
  Task<error_code> limited_write(const std::string& text) {
    error_code ec;
    arm_write_watch();
    co_await ws_->async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    watch_->disarm();
    if (watch_->fired) write_timed_out_ = true;
    co_return ec;
  }

  Task<bool> write(const std::string& text) {
    error_code ec = co_await limited_write(text);
    if (ec && !write_failure_) write_failure_ = ec;
    co_return !ec && !write_timed_out_;
  }

  RunFailed failed(std::string message) const { return RunFailed{std::move(message), authenticated_}; }

  // How a failed write ends the run: the write that ran out of time, or the caller's own message.
  RunFailed failed_write(std::string message) const {
    if (write_timed_out_) return failed(write_timeout_message());
    return failed(std::move(message));
  }

  static std::string write_timeout_message() {
    return "Connexion interrompue : " + error_code(beast::error::timeout).message();
  }

  Task<RunOutcome> loop() {
    const auto start = Clock::now();
    auto auth_deadline = start + timing_.auth_limit;
    auto next_ping = start + timing_.ping_every;
    std::minstd_rand coin(std::random_device{}());
    std::optional<Clock::time_point> held_since;  // frames have waited for the page since
    for (;;) {
      if (write_timed_out_) co_return failed(write_timeout_message());
      // A frame is taken only once the page has taken enough of the events before it: behind a page slower
      // than the daemon, frames wait here, then in the daemon's socket. The end of the stream comes after
      // the frames before it.
      const bool frame_waits = !in_->frames.empty();
      const bool page_ready = frame_waits && emit_.has_room(page_room_);
      const bool held = frame_waits && !page_ready;
      auto now = Clock::now();
      // The daemon's answer to "auth" may wait among the frames held for the page: its time stands still.
      if (held && !held_since) held_since = now;
      if (!held && held_since) {
        auth_deadline += now - *held_since;
        held_since.reset();
      }
      if (!authenticated_ && !held && now >= auth_deadline) co_return failed(kConnectTimeout);
      if (!in_->paused && now - in_->last_heard >= timing_.pong_limit)
        co_return failed("Connexion interrompue : ping timeout");
      if (now >= next_ping) {
        error_code ec;
        arm_write_watch();
        co_await ws_->async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
        watch_->disarm();
        if (watch_->fired) co_return failed(write_timeout_message());
        if (ec) co_return failed("Connexion interrompue : " + ec.message());
        next_ping = Clock::now() + timing_.ping_every;
        continue;
      }

      // One ready item; when frames and lines are both waiting neither comes first.
      bool frame_ready = page_ready || (!frame_waits && in_->end.has_value());
      if (!frame_ready || (coin() & 1)) {
        bool ended = false;
        auto command = queue_.try_pop(ended);
        if (ended || (command && command->kind == SessionCommand::Kind::Close)) {
          closing_ = true;
          co_return RunClosed{};
        }
        if (command) {
          if (auto end = co_await forward(command->line)) co_return std::move(*end);
          continue;
        }
      }
      if (page_ready) {
        std::string frame = std::move(in_->frames.front());
        in_->frames.pop_front();
        bool was_full = in_->bytes >= kInboxBytes;
        in_->bytes -= frame.size();
        if (was_full && in_->bytes < kInboxBytes) in_->space->notify();
        if (auto end = co_await on_frame(frame)) co_return std::move(*end);
        continue;
      }
      if (!frame_waits && in_->end) {
        // A failed write fails the whole stream, and the read then only says it was cancelled.
        error_code why =
            *in_->end == asio::error::operation_aborted && write_failure_ ? *write_failure_ : *in_->end;
        if (stream_ended(why)) co_return failed(kClosedByServer);
        co_return failed("Connexion interrompue : " + why.message());
      }

      auto deadline = next_ping;
      if (!in_->paused) deadline = std::min(deadline, in_->last_heard + timing_.pong_limit);
      if (!authenticated_ && !held) deadline = std::min(deadline, auth_deadline);
      co_await in_->loop->wait_until(deadline);
    }
  }

  // A typed line: held until the daemon confirmed the authentication, so that it is not refused.
  Task<std::optional<RunOutcome>> forward(const std::string& line) {
    if (!authenticated_) {
      held_.push_back(line);
      co_return std::nullopt;
    }
    std::string frame = daemon_message("send command", line);
    if (!co_await write(frame)) co_return failed_write(kCommandNotSent);
    co_return std::nullopt;
  }

  Task<std::optional<RunOutcome>> on_frame(const std::string& text) {
    auto message = read_ws_message(text);
    if (!message) co_return std::nullopt;
    FrameOutcome o = handle_frame(*message);
    switch (o.action) {
      case FrameAction::Ignore:
        co_return std::nullopt;
      case FrameAction::AuthSuccess: {
        // The daemon answers a renewed token with "auth success" alone: only the first one of a connection
        // announces it and asks for the logs and statistics.
        if (authenticated_) co_return std::nullopt;
        authenticated_ = true;
        if (!emit_console_event(emit_, ConnectionEvent{ConnectionState::Connected, std::nullopt}))
          co_return RunClosed{};
        const std::string logs = daemon_message("send logs", nullptr);
        const std::string stats = daemon_message("send stats", nullptr);
        co_await write(logs);
        co_await write(stats);
        std::vector<std::string> held = std::move(held_);
        held_.clear();
        for (const std::string& line : held) {
          std::string frame = daemon_message("send command", line);
          if (!co_await write(frame)) co_return failed_write(kCommandNotSent);
        }
        co_return std::nullopt;
      }
      case FrameAction::Emit:
        if (!emit_console_event(emit_, *o.event)) co_return RunClosed{};
        // Before "auth success", a daemon error is the daemon's refusal of the token: it keeps the socket
        // open and would leave the console waiting.
        if (!authenticated_ && message->event == "daemon error")
          co_return failed("jeton refusé : " + message->arg);
        co_return std::nullopt;
      case FrameAction::Renew: {
        std::string id = identifier_;
        auto fresh = co_await websocket_credentials(client_, std::move(id));
        if (!fresh) co_return std::nullopt;
        std::string auth = daemon_message("auth", fresh->token);
        co_await write(auth);
        co_return std::nullopt;
      }
      case FrameAction::Fail:
        co_return failed(std::move(o.message));
    }
    co_return std::nullopt;
  }

  std::shared_ptr<WS> ws_;
  const Target& target_;
  const Data& creds_;
  const std::string& origin_;
  const std::string& identifier_;
  const ApiClient& client_;
  const ConsoleEmitter& emit_;
  ConsoleQueue& queue_;
  const ConsoleTiming& timing_;
  std::shared_ptr<Inbox> in_;
  std::shared_ptr<WriteWatch> watch_;
  std::function<void()> page_room_;  // wakes the loop once the page has room again
  bool write_timed_out_ = false;
  bool authenticated_ = false;
  bool closing_ = false;
  std::optional<error_code> write_failure_;
  std::vector<std::string> held_;
};

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// A TLS stream that owns its context.
struct TlsHolder {
  explicit TlsHolder(const asio::any_io_executor& ex, ssl::context c) : ctx(std::move(c)), ws(ex, ctx) {}
  ssl::context ctx;
  TlsSocket ws;
};

Result<ssl::context> client_context(const std::string& ca_pem) {
  ssl::context ctx(ssl::context::tls_client);
  error_code ec;
  if (ca_pem.empty())
    ctx.set_default_verify_paths(ec);
  else
    ctx.add_certificate_authority(asio::buffer(ca_pem), ec);
  if (ec) return fail("Connexion impossible : " + ec.message());
  ctx.set_verify_mode(ssl::verify_peer);
  return ctx;
}

}  // namespace

Task<RunOutcome> run_connection(const Data& credentials, const std::string& origin,
                                const std::string& identifier, const ApiClient& client,
                                const ConsoleEmitter& emit, ConsoleQueue& queue,
                                const ConsoleTiming& timing) {
  auto target = parse_target(credentials.socket);
  if (!target) co_return RunFailed{target.error(), false};
  if (!http::valid_header_value(origin)) co_return RunFailed{kOriginInvalid, false};
  auto ex = co_await asio::this_coro::executor;
  if (!target->tls) {
    auto ws = std::make_shared<PlainSocket>(ex);
    Run<PlainSocket> run(ws, *target, credentials, origin, identifier, client, emit, queue, timing);
    co_return co_await run.run();
  }
  auto ctx = client_context(timing.ca_pem);
  if (!ctx) co_return RunFailed{ctx.error(), false};
  auto holder = std::make_shared<TlsHolder>(ex, std::move(*ctx));
  // The socket shares the holder's life, so the context outlives every operation on it.
  std::shared_ptr<TlsSocket> ws(holder, &holder->ws);
  Run<TlsSocket> run(ws, *target, credentials, origin, identifier, client, emit, queue, timing);
  co_return co_await run.run();
}

}  // namespace vorn
