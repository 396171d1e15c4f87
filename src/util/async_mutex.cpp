#include "util/async_mutex.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

// A suspended lock() call, resumed through its own executor.
struct AsyncMutex::Waiter {
  virtual ~Waiter() = default;
  virtual void resume() = 0;
};

namespace {

template <class Handler>
struct WaiterOf final : AsyncMutex::Waiter {
  WaiterOf(boost::asio::any_io_executor ex, Handler h) : executor(std::move(ex)), handler(std::move(h)) {}
  void resume() override { boost::asio::post(executor, std::move(handler)); }
  boost::asio::any_io_executor executor;
  Handler handler;
};

}  // namespace

AsyncMutex::AsyncMutex() = default;
AsyncMutex::~AsyncMutex() = default;

boost::asio::awaitable<void> AsyncMutex::lock() {
  auto ex = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this, ex](auto handler) {
        auto w = std::make_unique<WaiterOf<decltype(handler)>>(ex, std::move(handler));
        std::unique_lock lk(mu_);
        if (!locked_) {
          locked_ = true;
          lk.unlock();
          // Resume through the executor rather than inline, as every awaitable expects.
          w->resume();
          return;
        }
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
  next->resume();
}

}  // namespace vorn
