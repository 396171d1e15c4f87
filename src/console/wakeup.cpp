#include "console/wakeup.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace asio = boost::asio;

struct Wakeup::Impl {
  explicit Impl(const asio::any_io_executor& ex) : executor(ex), timer(ex) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;
  std::mutex mu;
  bool permit = false;
};

Wakeup::Wakeup(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Wakeup::~Wakeup() = default;

std::shared_ptr<Wakeup> Wakeup::create(const asio::any_io_executor& ex) {
  return std::shared_ptr<Wakeup>(new Wakeup(std::make_unique<Impl>(ex)));
}

void Wakeup::notify() {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->permit) return;  // a wake is already on its way
    impl_->permit = true;
  }
  // The timer belongs to the waiter's executor; a cancel that finds no wait does nothing, and the waiter
  // then finds the permit before it waits.
  asio::post(impl_->executor, [self = shared_from_this()] { self->impl_->timer.cancel(); });
}

Task<bool> Wakeup::wait_until(Time deadline) {
  for (;;) {
    {
      std::lock_guard lk(impl_->mu);
      if (impl_->permit) {
        impl_->permit = false;
        co_return true;
      }
    }
    impl_->timer.expires_at(deadline);
    boost::system::error_code ec;
    co_await impl_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      // the deadline came; a permit stored at the same moment still counts
      std::lock_guard lk(impl_->mu);
      if (!impl_->permit) co_return false;
      impl_->permit = false;
      co_return true;
    }
    // cancelled: a notify (or a stale one), look again
  }
}

Task<void> Wakeup::wait() {
  co_await wait_until(Time::max());
}

}  // namespace vorn
