#include "util/async_mutex.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

struct AsyncMutex::Waiter {
  boost::asio::any_io_executor executor;
  boost::asio::any_completion_handler<void()> handler;
};

namespace {
void resume(const boost::asio::any_io_executor& ex, boost::asio::any_completion_handler<void()> h) {
  boost::asio::post(ex, [h = std::move(h)]() mutable { std::move(h)(); });
}
}  // namespace

AsyncMutex::AsyncMutex() = default;
AsyncMutex::~AsyncMutex() = default;

boost::asio::awaitable<void> AsyncMutex::lock() {
  auto ex = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this, ex](auto handler) {
        std::unique_lock lk(mu_);
        if (!locked_) {
          locked_ = true;
          lk.unlock();
          // Resume through the executor rather than inline, as every awaitable expects.
          resume(ex, std::move(handler));
          return;
        }
        auto w = std::make_unique<Waiter>();
        w->executor = ex;
        w->handler = std::move(handler);
        waiters_.push_back(std::move(w));
      },
      boost::asio::use_awaitable);
}

bool AsyncMutex::try_lock() {
  std::lock_guard lk(mu_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void AsyncMutex::unlock() {
  std::unique_ptr<Waiter> next;
  {
    std::lock_guard lk(mu_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the oldest waiter, so a newcomer cannot overtake it.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  resume(next->executor, std::move(next->handler));
}

}  // namespace vorn
