/*
 * Gives the real clocks behind Clock: the steady clock for elapsed time, the system clock for wall
 * time, an asio timer for coroutine sleeps and a condition variable for blocking waits.
 * system_clock() hands out one shared instance.
 */
#include "util/clock.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

std::uint64_t Clock::unix_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  // Times before 1970 give a negative count, which is clamped to 0.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

namespace {

class SystemClock final : public Clock {
 public:
  MonoTime mono_now() override { return MonoClock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  boost::asio::awaitable<void> sleep_until(MonoTime deadline) override {
    // The timer runs on the calling coroutine's own executor. A wait error such as cancellation is
    // swallowed, so the sleep just returns early.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, MonoTime deadline,
                  const std::function<bool()>& ready) override {
    return cv.wait_until(lk, deadline, ready);
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  // A function-local static, created once on first call even when several threads call at the same
  // time.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace vorn
