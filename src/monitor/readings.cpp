#include "monitor/readings.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

#include "util/runtime.h"

namespace vorn {

namespace asio = boost::asio;

// One caller's wait for a reading of its own: woken by the reading's end or by any reading held back,
// whichever comes first (the channel keeps one wake-up; later ones are dropped).
struct ReadingWatch::Ask {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake{runtime().get_executor(), 1};
  std::mutex mu;
  bool done = false;
  std::optional<Listing> outcome;
  std::exception_ptr failed;
  std::shared_ptr<std::atomic<bool>> left = std::make_shared<std::atomic<bool>>(false);

  void set() { wake.try_send(boost::system::error_code{}); }
  void finish(std::optional<Listing> r, std::exception_ptr e) {
    {
      std::lock_guard lk(mu);
      done = true;
      outcome = std::move(r);
      failed = std::move(e);
    }
    set();
  }
};

ReadingWatch::Scope::Scope(ReadingWatch& watch, ApiClient& client)
    : watch_(watch.shared_from_this()), held_(std::make_shared<std::atomic<bool>>(false)) {
  client.on_held = [watch = watch_, held = held_] {
    if (!held->exchange(true)) watch->hold();
  };
}

ReadingWatch::Scope::~Scope() {
  // Marked as over either way, so that a late use of the client cannot hold the watch for good.
  if (held_->exchange(true)) watch_->release();
}

bool ReadingWatch::held() const {
  std::lock_guard lk(mu_);
  return held_ > 0;
}

void ReadingWatch::hold() {
  std::vector<std::shared_ptr<Ask>> woken;
  {
    std::lock_guard lk(mu_);
    ++held_;
    woken.swap(watchers_);
  }
  for (auto& ask : woken) ask->set();
}

void ReadingWatch::release() {
  std::lock_guard lk(mu_);
  if (held_ > 0) --held_;
}

bool ReadingWatch::watch(const std::shared_ptr<Ask>& ask) {
  std::lock_guard lk(mu_);
  if (held_ > 0) return false;
  watchers_.push_back(ask);
  return true;
}

void ReadingWatch::unwatch(const std::shared_ptr<Ask>& ask) {
  std::lock_guard lk(mu_);
  std::erase(watchers_, ask);
}

Task<std::optional<Listing>> ReadingWatch::read_unless_held(std::function<Task<Listing>(Left)> reading) {
  auto ask = std::make_shared<Ask>();
  if (!watch(ask)) co_return std::nullopt;
  asio::co_spawn(
      runtime(),
      [ask, reading = std::move(reading)]() -> Task<void> {
        Listing r = co_await reading(ask->left);
        ask->finish(std::move(r), nullptr);
      },
      [ask](std::exception_ptr e) {
        if (e) ask->finish(std::nullopt, e);
      });
  (void)co_await ask->wake.async_receive(asio::as_tuple(asio::use_awaitable));
  unwatch(ask);
  std::exception_ptr failed;
  {
    std::lock_guard lk(ask->mu);
    if (!ask->done) {
      // The reading goes on by itself; should it still be waiting for its turn, it need not start.
      ask->left->store(true);
      co_return std::nullopt;
    }
    if (!ask->failed) co_return std::move(ask->outcome);
    failed = ask->failed;
  }
  std::rethrow_exception(failed);
}

}  // namespace vorn
