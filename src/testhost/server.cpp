#include "testhost/server.h"

#include <sodium.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <mutex>

#include "app/run_event.h"
#include "app/setup.h"
#include "app/startup.h"
#include "bridge/app.h"
#include "bridge/assets.h"
#include "bridge/call_args.h"
#include "bridge/dispatcher.h"
#include "store/data_dir.h"
#include "store/memory_vault.h"
#include "util/runtime.h"

namespace vorn::testhost {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

// One page listening on /events.
struct SseClient {
  SseClient(asio::io_context& io, std::string name) : wake(io), page(std::move(name)) {
    // Starts at the far future so nothing fires by itself; serve_events rearms it to 15 s before
    // each wait, and push wakes it early with cancel.
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  struct Message {
    std::string text;
    std::shared_ptr<void> receipt;  // let go once written out
  };
  std::deque<Message> queue;
  asio::steady_timer wake;
  std::string page;
  std::size_t unbounded = 0;  // queued messages without a receipt, which nothing else keeps in bounds
  bool closed = false;
  // Messages with a receipt are always queued. Each message without one counts toward unbounded,
  // which serve_events resets to 0 whenever it takes the queue, so the 10001st such push since the
  // last write closes the client instead of queueing.
  void push(const std::string& m, const std::shared_ptr<void>& receipt) {
    // A page that stopped reading: drop it rather than grow without end. A channel's messages are held
    // within the channel's budget already.
    if (!receipt && ++unbounded > 10000) {
      closed = true;
    } else {
      queue.push_back(Message{m, receipt});
    }
    // Also wakes the writer after a close, so serve_events sees closed and ends the stream.
    wake.cancel();
  }
};

// App for the test host. Channels share this App and work posted to the main thread goes onto the
// io_context. The page registry counts open event streams per page name and is guarded by its own
// mutex, while clients is touched only from the loop thread.
class HostApp : public App {
 public:
  explicit HostApp(asio::io_context& io) : io_(io) {}

  std::shared_ptr<Channel> open_channel(std::string id) override {
    return std::make_shared<Channel>(shared_from_this(), std::move(id));
  }
  void post_to_main(std::function<void()> fn) override { asio::post(io_, std::move(fn)); }

  // A page names itself on its event stream and on its calls; it is alive while its stream is open.
  bool page_alive(std::string_view page) const override {
    std::lock_guard lk(pages_mu_);
    auto it = pages_.find(page);
    return it != pages_.end() && it->second > 0;
  }
  // Open adds +1 and close adds -1. At zero the entry is erased, so the map holds only live pages:
  // two streams for "a" give 2, one closes giving 1 (still alive), the other closes giving 0
  // (erased). Unnamed streams are not counted.
  void page_stream(const std::string& page, int change) {
    if (page.empty()) return;
    std::lock_guard lk(pages_mu_);
    if ((pages_[page] += change) <= 0) pages_.erase(page);
  }

  // Main thread only.
  std::list<std::shared_ptr<SseClient>> clients;

 protected:
  // Posted onto the loop because clients belongs to the loop thread. An empty page reaches every
  // client. The one receipt pointer is shared by every queue that takes the message, so it is let
  // go only when all of them have written it out or dropped it.
  void broadcast(std::string message, std::string_view page, std::shared_ptr<void> receipt) override {
    asio::post(io_, [this, m = std::move(message), page = std::string(page), r = std::move(receipt)] {
      for (auto& c : clients)
        if (page.empty() || c->page == page) c->push(m, r);
    });
  }

 private:
  asio::io_context& io_;
  mutable std::mutex pages_mu_;
  std::map<std::string, int, std::less<>> pages_;
};

// Carries one answer from whichever thread gives it back to the connection that waits for it.
struct PendingAnswer {
  // The timer starts at the far future, so handle_ipc's wait sleeps until deliver cancels it. The
  // answer is set just before the cancel, both on the loop thread.
  explicit PendingAnswer(asio::io_context& io) : io(io), wake(io) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  asio::io_context& io;
  asio::steady_timer wake;
  std::optional<std::pair<bool, std::string>> answer;
};

class HttpResponder : public Responder {
 public:
  explicit HttpResponder(std::shared_ptr<PendingAnswer> p) : p_(std::move(p)) {}
  // Posted so that the answer and the timer are touched only by the loop thread. The lambda holds
  // its own reference, which keeps the PendingAnswer alive until the post runs.
  void deliver(bool ok, std::string text) override {
    asio::post(p_->io, [p = p_, ok, t = std::move(text)]() mutable {
      p->answer.emplace(ok, std::move(t));
      p->wake.cancel();
    });
  }

 private:
  std::shared_ptr<PendingAnswer> p_;
};

struct Host {
  asio::io_context& io;
  std::shared_ptr<HostApp> app;
  std::string token;
  std::string data_dir;
  // What the dialogs answer (POST /test/dialogs); null: cancelled. The event-loop thread's own.
  json dialog_open;
  json dialog_save;
};

// Lengths are compared first because sodium_memcmp compares a fixed count of bytes. The byte
// comparison takes the same time wherever the first difference lies.
bool token_ok(const Host& h, std::string_view given) {
  return given.size() == h.token.size() && sodium_memcmp(given.data(), h.token.data(), given.size()) == 0;
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Keep-alive mirrors the request so session can decide whether to read another request.
// prepare_payload sets Content-Length from the body.
Response make_response(const Request& req, http::status st, std::string body, std::string_view type) {
  Response res{st, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Takes over the connection for the rest of its life: session stops once this returns. After the
// header, each queued message goes out as one "data: <text>" frame ended by a blank line, and a ":
// ping" comment goes out when nothing arrives for 15 s.
asio::awaitable<void> serve_events(Host& h, beast::tcp_stream& stream, std::string page) {
  // Registered before the stream answers, so that a call the page makes once its stream is open finds it.
  auto client = std::make_shared<SseClient>(h.io, page);
  h.app->clients.push_back(client);
  h.app->page_stream(page, +1);
  // 11 is HTTP/1.1.
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-store");
  head.keep_alive(true);
  http::response_serializer<http::empty_body> sr{head};
  beast::error_code ec;
  co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
  // A comment line sent at once, so the client sees the stream open before any message.
  std::string first = ": connected\n\n";
  co_await asio::async_write(stream.socket(), asio::buffer(first),
                             asio::redirect_error(asio::use_awaitable, ec));
  // Ends on the first write error or once push has closed the client.
  while (!ec && !client->closed) {
    if (client->queue.empty()) {
      // Wake at least every 15 s to send a comment, so a page that went away is noticed.
      client->wake.expires_after(std::chrono::seconds(15));
      beast::error_code wait_ec;
      co_await client->wake.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
      // An empty queue here means the 15 s expiry, or a cancel after a close. The ping write then
      // also surfaces a vanished peer as a write error.
      if (client->queue.empty()) {
        std::string ping = ": ping\n\n";
        co_await asio::async_write(stream.socket(), asio::buffer(ping),
                                   asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
    }
    // What is written out stays held (its receipts with it) until the write is done.
    std::deque<SseClient::Message> batch;
    // The swap leaves an empty queue for pushes that arrive during the write. Example: queued "a"
    // and "b" are sent as "data: a\n\ndata: b\n\n".
    batch.swap(client->queue);
    client->unbounded = 0;
    std::string out;
    for (const auto& m : batch) {
      out += "data: ";
      out += m.text;
      out += "\n\n";
    }
    co_await asio::async_write(stream.socket(), asio::buffer(out),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  // Unregistered only after the stream ends, so page_alive turns false once the page's last stream
  // is gone.
  h.app->clients.remove(client);
  h.app->page_stream(page, -1);
}

// An octet-stream body is forwarded as raw bytes, with every request header and its name
// lowercased. Any other body is parsed as call arguments, and an unreadable body gets 400 before
// anything is dispatched. The reply is 200 when the answer is ok and 400 when it is not, with the
// answer's text as the JSON body.
asio::awaitable<Response> handle_ipc(Host& h, const Request& req, std::string command) {
  auto pending = std::make_shared<PendingAnswer>(h.io);
  auto responder = std::make_unique<HttpResponder>(pending);
  std::string type(req[http::field::content_type]);
  std::optional<Invocation> inv;
  // starts_with also matches a type that carries parameters after it.
  if (type.starts_with("application/octet-stream")) {
    RawBody raw;
    raw.bytes = req.body();
    for (auto& f : req) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      raw.headers.emplace_back(std::move(name), std::string(f.value()));
    }
    inv.emplace(std::move(command), std::move(raw), h.app, std::move(responder));
  } else {
    auto args = read_call_args(req.body());
    if (!args)
      co_return make_response(req, http::status::bad_request, json("corps de requête illisible").dump(),
                              "application/json");
    inv.emplace(std::move(command), std::move(args->args), h.app, std::move(responder));
    inv->set_duplicates(std::move(args->duplicates));
  }
  std::string page(req["x-vorn-page"]);
  // An empty name or one over 128 characters leaves the call without a caller.
  if (!page.empty() && page.size() <= 128) inv->set_caller(std::move(page));
  handle_call(std::move(*inv));
  // The wait's error code is ignored, because deliver wakes it by cancelling; only a set answer
  // ends the loop.
  while (!pending->answer) {
    beast::error_code ec;
    co_await pending->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  auto& [ok, text] = *pending->answer;
  co_return make_response(req, ok ? http::status::ok : http::status::bad_request, std::move(text),
                          "application/json");
}

// op is the path after "/shell/". set_always_on_top and open_url do nothing and answer null, and
// unknown operations get 404.
Response handle_shell(Host& h, const Request& req, std::string_view op) {
  // The test host has no windows and no dialogs: a dialog answers what the test set, else cancelled.
  if (op == "dialog_open") return make_response(req, http::status::ok, h.dialog_open.dump(), "application/json");
  if (op == "dialog_save") return make_response(req, http::status::ok, h.dialog_save.dump(), "application/json");
  if (op == "set_always_on_top" || op == "open_url")
    return make_response(req, http::status::ok, "null", "application/json");
  return make_response(req, http::status::not_found, json("opération inconnue").dump(), "application/json");
}

// Handles one request per round with a fresh parser. Bodies may reach 2^31 bytes (2 GiB). Reading
// a request has a 5 minute deadline, which is cleared afterwards so that a slow ipc answer or an
// event stream is not cut off.
asio::awaitable<void> session(Host& h, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t(1) << 31);
    stream.expires_after(std::chrono::minutes(5));
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    stream.expires_never();
    Request req = parser.release();
    // A target that is not an origin-form path with an optional query gets 400, and the connection
    // closes.
    auto url = boost::urls::parse_origin_form(req.target());
    if (!url) {
      co_await http::async_write(stream, make_response(req, http::status::bad_request, "", "text/plain"),
                                 asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    std::string path = url->path();
    std::string bearer(req[http::field::authorization]);
    // "Bearer " is 7 characters, so substr(7) is the token itself.
    bool authed = bearer.starts_with("Bearer ") && token_ok(h, std::string_view(bearer).substr(7));
    Response res;
    // The event stream takes its token from the query string, not from the Authorization header.
    if (req.method() == http::verb::get && path == "/events") {
      auto params = url->params();
      auto it = params.find("token");
      if (it != params.end() && token_ok(h, (*it).value)) {
        auto named = params.find("page");
        std::string page = named != params.end() ? std::string((*named).value) : std::string();
        // An over-long name makes the stream anonymous: it receives only broadcasts with no page,
        // and page_stream does not count it.
        if (page.size() > 128) page.clear();
        co_await serve_events(h, stream, std::move(page));
        break;
      }
      res = make_response(req, http::status::unauthorized, "", "text/plain");
    } else if (req.method() == http::verb::post && path.starts_with("/ipc/")) {
      if (!authed)
        res = make_response(req, http::status::unauthorized, "", "text/plain");
      else
        res = co_await handle_ipc(h, req, path.substr(5));
    } else if (req.method() == http::verb::post && path.starts_with("/shell/")) {
      res = authed ? handle_shell(h, req, std::string_view(path).substr(7))
                   : make_response(req, http::status::unauthorized, "", "text/plain");
    } else if (req.method() == http::verb::post && path == "/test/dialogs") {
      // Parsed without exceptions; a malformed body yields a discarded value, which is not an
      // object, so it gets 400.
      auto v = json::parse(req.body(), nullptr, false);
      if (!authed) {
        res = make_response(req, http::status::unauthorized, "", "text/plain");
      } else if (!v.is_object()) {
        res = make_response(req, http::status::bad_request, "", "text/plain");
      } else {
        // A missing key becomes null, which the dialogs report as cancelled.
        h.dialog_open = v.value("open", json());
        h.dialog_save = v.value("save", json());
        res = make_response(req, http::status::ok, "null", "application/json");
      }
    } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
      if (auto a = serve_asset(embedded_assets(), path))
        res = make_response(req, http::status::ok, std::move(a->body), a->mime);
      else
        res = make_response(req, http::status::not_found, "", "text/plain");
    } else {
      res = make_response(req, http::status::method_not_allowed, "", "text/plain");
    }
    // Copied from the request by make_response; a client that asked to close ends the loop after
    // this reply.
    bool keep = res.keep_alive();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep) break;
  }
  // Errors from shutdown go into ec and are ignored.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

// Each accepted socket gets its own detached session on the same io_context. Other accept errors
// are skipped, and operation_aborted (the acceptor was closed by the signal handler) ends the
// loop.
asio::awaitable<void> accept_loop(Host& h, tcp::acceptor& acceptor) {
  for (;;) {
    beast::error_code ec;
    tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    asio::co_spawn(h.io, session(h, std::move(s)), asio::detached);
  }
}

std::string random_token() {
  // 24 random bytes become 48 hex characters plus the terminator, hence the 49-byte buffer.
  unsigned char raw[24];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

}  // namespace

int serve(const std::string& data_dir) {
  // The host's files live in its --data-dir and its keys only in memory: nothing touches the user's own.
  set_data_dir_override(std::filesystem::path(data_dir));
  set_vault(std::make_shared<MemoryVault>());
  // The concurrency hint of 1 matches the single thread that runs this loop.
  asio::io_context io(1);
  Host h{io, std::make_shared<HostApp>(io), random_token(), data_dir, json(), json()};
  register_startup_states(*h.app);
  // The thread that runs `io` below is this host's event loop; nothing runs on it yet.
  setup(*h.app);

  // Port 0 lets the system choose. The port and the token are printed and flushed at once, so a
  // process reading stdout gets them without waiting for the buffer to fill.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::printf("vorn-testhost listening http://127.0.0.1:%u token %s\n", acceptor.local_endpoint().port(),
              h.token.c_str());
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Closing the acceptor ends accept_loop, and stopping io returns from run() without finishing
  // open sessions.
  signals.async_wait([&](const beast::error_code&, int) {
    acceptor.close();
    io.stop();
  });
  asio::co_spawn(io, accept_loop(h, acceptor), asio::detached);
  io.run();

  // The exit event, then the background tasks end while this loop's objects (the pages' streams) still
  // exist: a task may hold the last reference to the application.
  on_run_event(*h.app, RunEvent::Exit);
  h.app->clients.clear();
  shutdown_runtime();
  return 0;
}

}  // namespace vorn::testhost
