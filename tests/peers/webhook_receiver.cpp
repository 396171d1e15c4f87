/*
 * Runs a loopback HTTP/1.1 server that records webhook calls and answers each with the next
 * scripted reply. One io_context thread runs an accept coroutine, which starts a serve coroutine
 * per connection. Each serve loop reads a head, then exactly Content-Length body bytes, then
 * either handles a control path or records the request and replies. The test thread reaches the
 * same queue and record through the public methods, so every use of `replies` and `recorded`
 * happens under `mu`, and `cv` wakes `wait_for` after each recording.
 */
#include "peers/webhook_receiver.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vorn::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Folds only ASCII A–Z; other bytes, including UTF-8, pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Strips spaces and tabs at both ends and also a trailing CR, so a value parsed from "Name:  v \r"
// becomes "v".
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Any missing key takes the HookReply defaults: 204, no headers, no delay, no hang. Header values
// are read as JSON strings.
HookReply reply_from_json(const nlohmann::json& j) {
  HookReply r;
  r.status = j.value("status", 204);
  if (j.contains("headers"))
    for (auto& [k, v] : j["headers"].items()) r.headers.emplace_back(k, v.get<std::string>());
  r.delay = std::chrono::milliseconds(j.value("delayMs", 0));
  r.hang = j.value("hang", false);
  return r;
}

}  // namespace

// Stored names are already lower case, so lowering the asked name makes the lookup
// case-insensitive. The first header with that name wins.
std::optional<std::string> HookRequest::header(std::string_view name) const {
  std::string n = lower(std::string(name));
  for (auto& [k, v] : headers)
    if (k == n) return v;
  return std::nullopt;
}

// Headers become a JSON object, so if a name repeats, only its last value appears in the output.
nlohmann::json HookRequest::to_json() const {
  nlohmann::json h = nlohmann::json::object();
  for (auto& [k, v] : headers) h[k] = v;
  return {{"method", method}, {"path", path}, {"headers", h}, {"body", body}};
}

struct WebhookReceiver::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  // Port 0 lets the OS pick a free loopback port, and port() reads it back from the bound
  // acceptor.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<HookReply> replies;
  std::vector<HookRequest> recorded;

  // Every connection gets its own detached coroutine. All of them run on the single io thread, so
  // one slow or hanging reply does not block other clients.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, serve(std::move(s)), asio::detached);
    }
  }

  // Always sends Content-Length and keep-alive, so the client can reuse the connection. The
  // Content-Type line is left out when it is empty.
  static asio::awaitable<void> write_reply(
      tcp::socket& s, int status, std::string_view content_type, const std::string& body,
      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string out = fmt::format("HTTP/1.1 {} Scripted\r\nConnection: keep-alive\r\nContent-Length: {}\r\n",
                                  status, body.size());
    if (!content_type.empty()) out += fmt::format("Content-Type: {}\r\n", content_type);
    for (auto& [k, v] : headers) out += fmt::format("{}: {}\r\n", k, v);
    out += "\r\n" + body;
    co_await asio::async_write(s, asio::buffer(out), asio::use_awaitable);
  }

  asio::awaitable<void> serve(tcp::socket s) {
    // The buffer lives across requests on the connection, so bytes read past one head stay for the
    // next body or request.
    std::string buf;
    for (;;) {
      // Returns the offset just past the blank line, so `head` includes the terminating CRLF pair.
      std::size_t head_end =
          co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", asio::use_awaitable);
      std::string head = buf.substr(0, head_end);
      buf.erase(0, head_end);
      HookRequest req;
      req.arrived = std::chrono::steady_clock::now();
      auto line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      auto sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
      req.method = first.substr(0, sp1);
      req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t length = 0;
      // Scans the header lines after the request line. The final empty line has no colon and is
      // skipped at 191.
      for (std::size_t at = line_end + 2; at < head.size();) {
        auto next = head.find("\r\n", at);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(at, next - at);
        at = next + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = trim(std::string_view(line).substr(colon + 1));
        // With no Content-Length header, the length stays 0 and the body is empty.
        if (name == "content-length") length = std::stoul(value);
        req.headers.emplace_back(std::move(name), std::move(value));
      }
      // Reads only what the buffer lacks. For example, with length 10 and 4 bytes already
      // buffered, exactly 6 more bytes are read.
      if (buf.size() < length)
        co_await asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(length - buf.size()),
                                  asio::use_awaitable);
      req.body = buf.substr(0, length);
      buf.erase(0, length);

      // The match is against the full path, query included, so only the bare control path counts.
      // Control requests are neither recorded nor given a scripted reply.
      if (req.path == "/__hooks/requests") {
        nlohmann::json all = nlohmann::json::array();
        {
          std::lock_guard lk(mu);
          for (auto& r : recorded) all.push_back(r.to_json());
        }
        co_await write_reply(s, 200, "application/json", all.dump());
        continue;
      }
      if (req.path == "/__hooks/replies") {
        // Parsing without exceptions yields a discarded value on bad JSON. A body that is not an
        // array therefore adds nothing, but it is still answered 204.
        auto list = nlohmann::json::parse(req.body, nullptr, false);
        {
          std::lock_guard lk(mu);
          if (list.is_array())
            for (auto& r : list) replies.push_back(reply_from_json(r));
        }
        co_await write_reply(s, 204, "", "");
        continue;
      }

      // When the queue is empty, this default-constructed reply is the fallback: 204 with no body.
      HookReply reply;
      {
        std::lock_guard lk(mu);
        // Recording and taking a reply happen under one lock. The nth recorded request therefore
        // gets the nth queued reply in arrival order.
        recorded.push_back(req);
        if (!replies.empty()) {
          reply = std::move(replies.front());
          replies.pop_front();
        }
      }
      // Wakes any wait_for caller after the lock is released.
      cv.notify_all();
      if (reply.hang || reply.delay.count() > 0) {
        asio::steady_timer timer(io);
        // A hanging reply waits 60 s and then returns without answering. The socket closes when
        // the coroutine ends.
        timer.expires_after(reply.hang ? std::chrono::milliseconds(60'000) : reply.delay);
        co_await timer.async_wait(asio::use_awaitable);
        if (reply.hang) co_return;
      }
      // A 204 goes out with an empty body; any other status gets "{}".
      co_await write_reply(s, reply.status, "", reply.status == 204 ? "" : "{}", reply.headers);
    }
  }
};

WebhookReceiver::WebhookReceiver() : impl_(std::make_shared<Impl>()) {
  // The accept loop is spawned before run() starts, so the context has work and run() does not
  // return at once. The thread holds its own copy of the shared_ptr.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

WebhookReceiver::~WebhookReceiver() {
  // Stopping the context makes run() return, which lets the join finish.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t WebhookReceiver::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string WebhookReceiver::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port(), path);
}

void WebhookReceiver::reply(HookReply r) {
  std::lock_guard lk(impl_->mu);
  impl_->replies.push_back(std::move(r));
}

std::vector<HookRequest> WebhookReceiver::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->recorded;
}

// The predicate is checked before waiting, so this returns true at once if n requests are already
// recorded. It returns false on timeout. Control-path requests are never counted.
bool WebhookReceiver::wait_for(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, limit, [&] { return impl_->recorded.size() >= n; });
}

}  // namespace vorn::test
