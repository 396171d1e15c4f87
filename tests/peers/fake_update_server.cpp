/*
 * Runs a fake update server on its own io thread. The constructor binds an ephemeral loopback
 * port, starts the accept loop and a thread that runs the io_context. Each connection gets its own
 * coroutine, which reads one request head, records the path, takes the scripted reply under the
 * mutex, writes it and then closes. set, requests and release share state with the io thread only
 * through mu. The held timers are touched only on the io thread, so release posts their
 * cancellation there instead of cancelling them directly.
 */
#include "peers/fake_update_server.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::test {

namespace asio = boost::asio;
using asio::ip::tcp;

// Held through a shared_ptr so that the io thread's lambda keeps it alive for as long as it runs.
struct FakeUpdateServer::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  mutable std::mutex mu;
  std::map<std::string, UpdateReply> replies;
  std::vector<std::string> requested;
  bool released = false;
  // The waits of the held replies; the io thread's own.
  std::vector<asio::steady_timer*> held;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, serve(std::move(s)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket s) {
    std::string head;
    co_await asio::async_read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", asio::use_awaitable);
    // "GET /path HTTP/1.1"
    auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    // The path is the text between the first two spaces of the request line, with any query string
    // left in it, so set() must be given the same form.
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    UpdateReply reply;
    {
      std::lock_guard lk(mu);
      requested.push_back(path);
      auto it = replies.find(path);
      if (it != replies.end())
        reply = it->second;
      else
        reply = UpdateReply{404, "not found"};
    }
    std::string out = fmt::format("HTTP/1.1 {} Scripted\r\nConnection: close\r\n", reply.status);
    // The length announces body plus missing. With missing > 0 the client gets fewer bytes than
    // announced before the close. A 204 gets neither a length nor a body.
    if (reply.status != 204 && reply.content_length)
      out += fmt::format("Content-Length: {}\r\n", reply.body.size() + reply.missing);
    out += "\r\n";
    co_await asio::async_write(s, asio::buffer(out), asio::use_awaitable);
    if (reply.status != 204) {
      std::size_t pieces = std::max<std::size_t>(reply.pieces, 1);
      // The ceiling of size/pieces; pieces 0 counts as 1. Example: a 10-byte body in 3 pieces is
      // step 4, so the writes are 4, 4 and 2 bytes, with gap before the second and the third.
      std::size_t step = (reply.body.size() + pieces - 1) / pieces;
      asio::steady_timer timer(io);
      for (std::size_t at = 0; at < reply.body.size(); at += step) {
        if (at > 0) {
          timer.expires_after(reply.gap);
          co_await timer.async_wait(asio::use_awaitable);
        }
        co_await asio::async_write(
            s, asio::buffer(reply.body.data() + at, std::min(step, reply.body.size() - at)),
            asio::use_awaitable);
      }
      bool hold;
      {
        std::lock_guard lk(mu);
        // Read under mu: after release() has set released, a later reply is never held, and one
        // already held is cancelled through held.
        hold = reply.held && !released;
      }
      if (hold) {
        held.push_back(&timer);
        // The timer never expires on its own, so only release()'s cancel ends the wait. The
        // resulting error is swallowed by redirect_error.
        timer.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        std::erase(held, &timer);
      }
      // Until the client hangs up (the write then throws and ends this connection).
      std::string more(reply.endless, 'x');
      while (reply.endless > 0) {
        timer.expires_after(reply.gap);
        co_await timer.async_wait(asio::use_awaitable);
        co_await asio::async_write(s, asio::buffer(more), asio::use_awaitable);
      }
    }
    boost::system::error_code ec;
    // Errors from shutdown and close are ignored, because the peer may already be gone.
    s.shutdown(tcp::socket::shutdown_send, ec);
    s.close(ec);
  }
};

FakeUpdateServer::FakeUpdateServer() : impl_(std::make_shared<Impl>()) {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeUpdateServer::~FakeUpdateServer() {
  // Stops the io_context before joining, so any pending coroutines (held or endless replies) are
  // abandoned, not finished.
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeUpdateServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", impl_->acceptor.local_endpoint().port(), path);
}

void FakeUpdateServer::set(const std::string& path, UpdateReply reply) {
  std::lock_guard lk(impl_->mu);
  impl_->replies[path] = std::move(reply);
}

std::vector<std::string> FakeUpdateServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requested;
}

void FakeUpdateServer::release() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->released = true;
  }
  asio::post(impl_->io, [impl = impl_] {
    for (auto* t : impl->held) t->cancel();
  });
}

}  // namespace vorn::test
