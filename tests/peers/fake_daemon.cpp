/*
 * Runs a scripted WebSocket console server on its own io_context thread. accept_loop spawns one
 * session per TCP connection, session adds TLS when configured, and serve either answers a plain
 * HTTP control request or records the handshake and upgrades to a WebSocket. converse then runs
 * greet steps, answers the frames a separate reader coroutine collects, and runs steps pushed
 * through send between reads. Script and log are shared with test threads under one mutex, and
 * each log change wakes wait_for; links are touched only on the io thread.
 */
#include "peers/fake_daemon.h"

#include <openssl/crypto.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "peers/fake_panel.h"

namespace vorn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using nlohmann::json;
using error_code = boost::system::error_code;

namespace {

// Builds a frame in the event/args shape the console socket uses; args defaults to an empty array.
json frame(const std::string& event, json args = json::array()) {
  return json{{"event", event}, {"args", std::move(args)}};
}

json output(const std::string& line) {
  return frame("console output", json::array({line}));
}

// A connection's script: the base members with the connection's own over them.
json script_for(const json& base, std::size_t index) {
  // For connection 3 with a two-entry "connections" list, the index is clamped to 1, so the last
  // entry applies; each of its members replaces the base member of the same name with no deeper
  // merge, and the list itself stays in the result.
  json s = base;
  auto list = base.find("connections");
  if (list != base.end() && list->is_array() && !list->empty()) {
    const json& own = (*list)[std::min(index, list->size() - 1)];
    for (auto& [k, v] : own.items()) s[k] = v;
  }
  return s;
}

// What one open connection can be told from outside its coroutine.
struct Link {
  std::deque<json> steps;  // pushed by send(); run by the connection
  // Cancelled to wake the connection's loop from its open-ended wait when steps are pushed or a
  // frame arrives.
  std::unique_ptr<asio::steady_timer> wake;
};

}  // namespace

struct FakeDaemon::Impl {
  // A concurrency hint of one: every coroutine here runs on the single thread the constructor
  // starts.
  asio::io_context io{1};
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  std::string ca_pem;

  // Guards script and log, which test threads read and replace while the io thread records into
  // them.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  json script;
  json log = json::array();
  std::list<std::shared_ptr<Link>> links;  // io thread only

  // Sets one member of a connection's record; the index comes from serve, which appends the record
  // before any other call for that connection.
  void record(std::size_t index, const std::string& key, json value) {
    std::lock_guard lk(mu);
    log[index][key] = std::move(value);
    changed.notify_all();
  }
  void record_frame(std::size_t index, const std::string& text) {
    // A received frame that is not JSON is kept as its raw text.
    json v = json::parse(text, nullptr, false);
    std::lock_guard lk(mu);
    log[index]["frames"].push_back(v.is_discarded() ? json(text) : v);
    changed.notify_all();
  }

  // ---- control requests

  bhttp::response<bhttp::string_body> control(const bhttp::request<bhttp::string_body>& req) {
    bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
    res.set(bhttp::field::content_type, "application/json");
    std::string target(req.target());
    // The log is returned whatever the method; the two POST targets replace the script or push
    // steps, and any other request gets 404.
    if (target == "/__fake/connections") {
      std::lock_guard lk(mu);
      res.body() = log.dump();
    } else if (target == "/__fake/script" && req.method() == bhttp::verb::post) {
      auto v = json::parse(req.body(), nullptr, false);
      if (v.is_object()) {
        std::lock_guard lk(mu);
        script = std::move(v);
        res.body() = "{}";
      } else {
        res.result(bhttp::status::bad_request);
        res.body() = R"({"error":"script is not a JSON object"})";
      }
    } else if (target == "/__fake/send" && req.method() == bhttp::verb::post) {
      auto v = json::parse(req.body(), nullptr, false);
      if (v.is_array()) {
        // control runs inside serve on the io thread, so pushing to the links directly needs no
        // posting.
        push_steps(std::move(v));
        res.body() = "{}";
      } else {
        res.result(bhttp::status::bad_request);
        res.body() = R"({"error":"steps are not a JSON array"})";
      }
    } else {
      res.result(bhttp::status::not_found);
      res.body() = "{}";
    }
    res.prepare_payload();
    return res;
  }

  // io thread
  void push_steps(json steps) {
    // Every open link gets its own copy of the steps; cancelling its timer wakes a connection that
    // waits for input, so it runs them.
    for (auto& link : links) {
      for (auto& s : steps) link->steps.push_back(s);
      link->wake->cancel();
    }
  }

  // ---- one WebSocket connection

  template <class WS>
  asio::awaitable<bool> send_text(WS& ws, const std::string& text) {
    error_code ec;
    // The frame type is set on each write because a binary step may have switched it.
    ws.text(true);
    co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // Runs one step; false when the connection is over (`drain`: the daemon ended its side of the stream and
  // only waits for the client to go).
  template <class WS>
  asio::awaitable<bool> step(WS& ws, const json& s, bool& drain, std::size_t index) {
    error_code ec;
    // The keys are checked in this order and only the first one found runs, so a step holding both
    // "frame" and "close" only sends the frame.
    if (auto f = s.find("frame"); f != s.end()) {
      const std::string text = f->dump();
      co_return co_await send_text(ws, text);
    }
    if (auto r = s.find("raw"); r != s.end()) {
      const std::string text = r->get<std::string>();
      co_return co_await send_text(ws, text);
    }
    if (auto b = s.find("binary"); b != s.end()) {
      std::string bytes = b->get<std::string>();
      ws.binary(true);
      co_await ws.async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
      co_return !ec;
    }
    if (auto d = s.find("delayMs"); d != s.end()) {
      // While this waits the connection answers nothing, since it handles one step or frame at a
      // time.
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(d->get<int>()));
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return true;
    }
    if (s.value("close", false)) {
      co_await ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
      // The conversation ends even when the close handshake fails.
      co_return false;
    }
    if (s.value("drop", false)) {
      // the end of the stream, without a close frame; closing at once could reset the connection instead
      beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_send, ec);
      drain = true;
      co_return false;
    }
    if (s.value("reset", false)) {
      auto& sock = beast::get_lowest_layer(ws);
      // a zero linger turns the close into a reset
      sock.set_option(asio::socket_base::linger(true, 0), ec);
      sock.close(ec);
      co_return false;
    }
    if (auto f = s.find("flood"); f != s.end()) {
      // A count of 0 sends nothing and keeps the connection open.
      int count = f->value("count", 0);
      std::string line = f->value("line", std::string("line"));
      // With "stallMs": a frame that the client does not take within that time ends the flood (and the
      // connection); the connection's record then says how far it got.
      int stall_ms = f->value("stallMs", 0);
      auto watch = std::make_shared<asio::steady_timer>(io);
      auto stalled = std::make_shared<bool>(false);
      // The timer handler compares this with its own frame number, so a timeout left over from an
      // earlier frame whose cancel came too late closes nothing.
      auto watching = std::make_shared<int>(-1);  // the frame being watched
      int sent = 0;
      bool open = true;
      for (; sent < count && open; ++sent) {
        const std::string text = output(line + " " + std::to_string(sent)).dump();
        if (stall_ms > 0) {
          *watching = sent;
          watch->expires_after(std::chrono::milliseconds(stall_ms));
          // Closing the socket under the pending write makes that write finish with an error.
          watch->async_wait([&ws, stalled, watching, mine = sent](error_code ec) {
            if (ec || *watching != mine) return;
            *stalled = true;
            error_code ignored;
            beast::get_lowest_layer(ws).close(ignored);
          });
        }
        // With a stall on frame 5, the loop breaks before incrementing, so the record says sent 5;
        // a write that completes after the timer fired still counts as stalled.
        open = co_await send_text(ws, text) && !*stalled;
        *watching = -1;
        watch->cancel();
        if (!open) break;
      }
      // Only a flood with a stall watch leaves a record.
      if (stall_ms > 0) record(index, "flood", json{{"sent", sent}, {"stalled", *stalled}});
      co_return open;
    }
    // A step with none of the known keys is skipped.
    co_return true;
  }

  template <class WS>
  asio::awaitable<bool> steps(WS& ws, const json& list, bool& drain, std::size_t index) {
    // A missing or non-array list, such as an absent greet, runs no step.
    if (!list.is_array()) co_return true;
    for (const json& s : list)
      if (!co_await step(ws, s, drain, index)) co_return false;
    co_return true;
  }

  // Reads frames and answers them; the steps pushed from outside run between reads.
  template <class WS>
  asio::awaitable<void> converse(WS& ws, std::size_t index, json sc) {
    // Registered before the greeting, so steps pushed during it queue up and run as soon as the
    // loop starts.
    auto link = std::make_shared<Link>();
    link->wake = std::make_unique<asio::steady_timer>(io);
    links.push_back(link);
    std::vector<std::string> tokens;
    if (auto t = sc.find("tokens"); t != sc.end() && t->is_array())
      for (auto& v : *t) tokens.push_back(v.get<std::string>());
    bool authenticated = false;
    // The greeting runs before the reader starts, so frames the client sends meanwhile wait in the
    // socket.
    const json greet = sc.value("greet", json::array());
    bool drain = false;
    bool open = co_await steps(ws, greet, drain, index);

    // Reads run in their own coroutine so that pushed steps are not held up by a silent client. A daemon
    // that reads nothing answers no ping either.
    auto inbox = std::make_shared<std::deque<std::string>>();
    // Shared with the reader, which sets it false when a read fails; it is false from the start
    // when the script turns reading off.
    auto reading = std::make_shared<bool>(sc.value("read", true));
    if (*reading)
      asio::co_spawn(
          io,
          [&ws, inbox, reading, link]() -> asio::awaitable<void> {
            beast::flat_buffer buf;
            for (;;) {
              error_code ec;
              co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
              if (ec) break;
              // Each message is queued whole, and the loop is woken to answer it.
              inbox->push_back(beast::buffers_to_string(buf.data()));
              buf.consume(buf.size());
              link->wake->cancel();
            }
            *reading = false;
            link->wake->cancel();
          },
          asio::detached);

    // Pushed steps always run before the next inbound frame is answered.
    while (open) {
      while (!link->steps.empty() && open) {
        json s = std::move(link->steps.front());
        link->steps.pop_front();
        open = co_await step(ws, s, drain, index);
      }
      if (!open) break;
      if (inbox->empty()) {
        // Once the reader has ended the client is gone, so the conversation ends; a connection
        // scripted not to read never takes this exit and waits only for pushed steps.
        if (!*reading && sc.value("read", true)) break;
        error_code ec;
        // An expiry at the far end of time makes this a wait for a cancel from the reader or
        // push_steps.
        link->wake->expires_at(asio::steady_timer::time_point::max());
        co_await link->wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      std::string text = std::move(inbox->front());
      inbox->pop_front();
      record_frame(index, text);
      json f = json::parse(text, nullptr, false);
      // Frames that are not JSON objects are recorded but never answered.
      if (!f.is_object()) continue;
      std::string event = f.value("event", "");
      json args = f.value("args", json::array());
      // Only a string first argument counts, such as the token of "auth" or the text of "send
      // command"; otherwise the argument is empty.
      std::string arg =
          args.is_array() && !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
      if (event == "auth") {
        // A refused auth leaves the connection open, so the client may try again with another
        // token.
        std::string mode = sc.value("auth", "answer");
        if (mode == "silent") continue;
        // (answers are built before they are awaited: GCC 12 mishandles such temporaries in co_await)
        if (mode == "daemonError") {
          const std::string refusal = frame("daemon error", json::array({"jwt: token is not valid"})).dump();
          open = co_await send_text(ws, refusal);
          continue;
        }
        if (std::find(tokens.begin(), tokens.end(), arg) == tokens.end()) {
          const std::string refusal = frame("jwt error", json::array({"signature is invalid"})).dump();
          open = co_await send_text(ws, refusal);
          continue;
        }
        const std::string success = frame("auth success").dump();
        open = co_await send_text(ws, success);
        const json after = sc.value("afterAuth", json::array());
        // afterAuth runs only after the first success; a repeated auth gets the success frame
        // alone.
        if (open && !authenticated) open = co_await steps(ws, after, drain, index);
        authenticated = true;
      } else if (event == "send logs") {
        const json logs = sc.value("logs", json::array());
        // After a failed write, the remaining lines are skipped.
        for (auto& l : logs) {
          const std::string line = output(l.get<std::string>()).dump();
          if (open) open = co_await send_text(ws, line);
        }
      } else if (event == "send stats") {
        const json all = sc.value("stats", json::array());
        for (auto& p : all) {
          const std::string stats =
              frame("stats", json::array({p.is_string() ? p.get<std::string>() : p.dump()})).dump();
          if (open) open = co_await send_text(ws, stats);
        }
      } else if (event == "send command") {
        const std::string echo = output(arg).dump();
        // Without "echo" in the script, a command gets no answer.
        if (sc.value("echo", false)) open = co_await send_text(ws, echo);
      }
    }
    // From here on push_steps no longer reaches this connection; its timer is kept only for
    // waiting on the reader.
    links.remove(link);
    error_code ignored;
    // after a drop the client closes first; otherwise the reader ends with the socket. Either way `ws`
    // outlives the reader.
    if (!drain) beast::get_lowest_layer(ws).close(ignored);
    // The reader cancels this wait as it ends, so ws is destroyed only once no read is pending on
    // it.
    while (*reading) {
      error_code ec;
      link->wake->expires_at(asio::steady_timer::time_point::max());
      co_await link->wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    beast::get_lowest_layer(ws).close(ignored);
    // Marks the record closed, which wait_for predicates can watch for.
    record(index, "open", false);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream stream) {
    beast::flat_buffer buf;
    bhttp::request_parser<bhttp::string_body> parser;
    error_code ec;
    // A connection that never sends a complete request is dropped without a record.
    co_await bhttp::async_read(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto req = parser.release();
    // Requests that are not upgrades are control requests and leave no trace in the log.
    if (!websocket::is_upgrade(req)) {
      auto res = control(req);
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }

    std::size_t index;
    json sc;
    {
      std::lock_guard lk(mu);
      // The record's position is the connection's index, used by script_for and by every later
      // record call.
      index = log.size();
      auto header = [&](bhttp::field f) {
        auto it = req.find(f);
        return it == req.end() ? json(nullptr) : json(std::string(it->value()));
      };
      log.push_back(json{{"origin", header(bhttp::field::origin)},
                         {"userAgent", header(bhttp::field::user_agent)},
                         {"host", header(bhttp::field::host)},
                         {"target", std::string(req.target())},
                         {"upgraded", false},
                         {"open", true},
                         {"frames", json::array()}});
      // The script is copied once here, so later load or set calls affect only later connections.
      sc = script_for(script, index);
      changed.notify_all();
    }

    std::string upgrade = sc.value("upgrade", "accept");
    auto origin = req.find(bhttp::field::origin);
    // An Origin header must be present and non-empty, and when the script names an origin it must
    // match exactly.
    bool origin_ok = origin != req.end() && !origin->value().empty() &&
                     (!sc.contains("origin") || origin->value() == sc["origin"].get<std::string>());
    if (upgrade == "stall") {
      // never answered; the connection stays until the client gives up
      std::size_t n = 0;
      // Reads a single byte only to wait until the client sends more or goes away; the handshake
      // is never answered.
      co_await stream.async_read_some(asio::buffer(&n, 1), asio::redirect_error(asio::use_awaitable, ec));
      record(index, "open", false);
      co_return;
    }
    // A refusal is a 403 with a text body; the record is closed with upgraded still false.
    if (upgrade == "refuse" || !origin_ok) {
      bhttp::response<bhttp::string_body> res{bhttp::status::forbidden, req.version()};
      res.body() = "forbidden";
      res.prepare_payload();
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      record(index, "open", false);
      co_return;
    }
    if (!sc.value("read", true)) {
      // A daemon that reads nothing takes little before the client's writes wait.
      error_code ignored;
      beast::get_lowest_layer(stream).set_option(asio::socket_base::receive_buffer_size(16384), ignored);
    }
    websocket::stream<Stream> ws(std::move(stream));
    // The request already read is handed to accept, so the handshake is answered without reading
    // it again.
    co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      record(index, "open", false);
      co_return;
    }
    // upgraded turns true only after a successful accept.
    record(index, "upgraded", true);
    co_await converse(ws, index, std::move(sc));
  }

  asio::awaitable<void> session(tcp::socket sock) {
    // With TLS, a failed handshake ends the session before any record is made.
    if (tls) {
      beast::ssl_stream<tcp::socket> stream(std::move(sock), *tls);
      error_code ec;
      co_await stream.async_handshake(asio::ssl::stream_base::server,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      co_await serve(std::move(stream));
    } else {
      co_await serve(std::move(sock));
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // An accept error, as when the io_context stops, ends the loop.
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(s)), asio::detached);
    }
  }
};

// Port 0 lets the system pick a free port, which is read back into port; the io thread starts only
// after the acceptor listens, so the port is usable once the constructor returns.
FakeDaemon::FakeDaemon(bool tls, json script) : impl_(std::make_shared<Impl>()) {
  impl_->script = std::move(script);
  if (tls) {
    const TestPki& pki = test_pki();
    impl_->ca_pem = pki.ca_pem;
    // The certificate and key come from the shared test PKI, whose CA text ca_pem hands to
    // clients.
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(pki.cert_pem));
    impl_->tls->use_private_key(asio::buffer(pki.key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->io.run();
    // Releases OpenSSL's per-thread state before the io thread exits.
    OPENSSL_thread_stop();
  });
}

FakeDaemon::~FakeDaemon() {
  // Stopping makes run return on the io thread; the join must come before impl_ is released,
  // because that thread reaches Impl through a raw pointer.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeDaemon::port() const {
  return impl_->port;
}

std::string FakeDaemon::socket_url(const std::string& identifier) const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port) +
         "/api/servers/" + identifier + "/ws";
}

const std::string& FakeDaemon::ca_pem() const {
  return impl_->ca_pem;
}

void FakeDaemon::load(json script) {
  std::lock_guard lk(impl_->mu);
  impl_->script = std::move(script);
}

void FakeDaemon::set(const std::string& key, json value) {
  std::lock_guard lk(impl_->mu);
  impl_->script[key] = std::move(value);
}

void FakeDaemon::send(json steps) {
  // links belongs to the io thread, so the push is posted there, and the captured impl_ keeps Impl
  // alive until it runs.
  asio::post(impl_->io,
             [impl = impl_, steps = std::move(steps)]() mutable { impl->push_steps(std::move(steps)); });
}

json FakeDaemon::connections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log;
}

std::size_t FakeDaemon::connection_count() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log.size();
}

bool FakeDaemon::wait_for(const std::function<bool(const json&)>& pred,
                          std::chrono::milliseconds limit) const {
  std::unique_lock lk(impl_->mu);
  // Every record call notifies changed, so the predicate is checked again on each log change until
  // the limit runs out.
  return impl_->changed.wait_for(lk, limit, [&] { return pred(impl_->log); });
}

json FakeDaemon::default_script() {
  // Only kToken is accepted; every other member takes its default.
  return json{{"tokens", json::array({kToken})}};
}

json frames_named(const json& connection, const std::string& event) {
  json out = json::array();
  // Frames kept as raw text are skipped, because only objects with a matching event are returned.
  for (auto& f : connection.value("frames", json::array()))
    if (f.is_object() && f.value("event", "") == event) out.push_back(f);
  return out;
}

}  // namespace vorn::test
