/*
 * Implements a test clock whose monotonic and wall times move only through `advance` and
 * `set_unix`, with all state under the one mutex `mu_`. A coroutine suspended in `sleep_until` is
 * boxed as a `Sleeper` in `sleepers_`, and a thread in `wait_until` leaves its deadline in
 * `blocked_`. `advance` and `wake` take due sleepers out under the lock and resume them only after
 * releasing it. `cv_` is notified each time a sleeper or a blocked thread joins, which lets
 * `wait_for_sleepers` wait for a count before the test moves the clock.
 */
#include "support/manual_clock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vorn::test {

// The monotonic start is `MonoTime`'s epoch plus 10000 hours, so instants computed backwards from
// it stay above that epoch. The wall time is `system_clock`'s epoch plus `unix_start` seconds,
// which is 1'700'000'000 by default.
ManualClock::ManualClock(std::uint64_t unix_start)
    : mono_(MonoTime{} + std::chrono::hours(10000)),
      wall_(std::chrono::system_clock::time_point{} + std::chrono::seconds(unix_start)) {}

MonoTime ManualClock::mono_now() {
  // Read under `mu_` because `advance` and `set_unix` change these from the test's thread while
  // workers read them.
  std::lock_guard lk(mu_);
  return mono_;
}

std::chrono::system_clock::time_point ManualClock::wall_now() {
  std::lock_guard lk(mu_);
  return wall_;
}

namespace {
// Keeps the completion handler of one suspended `sleep_until` by value. `resume` moves the handler
// out and posts it; `advance` and `wake` remove a sleeper from `sleepers_` before resuming it, so
// each sleeper is resumed at most once.
template <class Handler>
struct SleeperOf final : ManualClock::Sleeper {
  // `deadline` belongs to the base `Sleeper`, so it is assigned in the body rather than in the
  // initializer list.
  SleeperOf(MonoTime d, Handler h) : handler(std::move(h)) { deadline = d; }
  // Through the handler's own executor (the sleeping coroutine's, a strand's included).
  void resume() override { boost::asio::post(std::move(handler)); }
  Handler handler;
};
}  // namespace

boost::asio::awaitable<void> ManualClock::sleep_until(MonoTime deadline) {
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this, deadline](auto handler) {
        // The slot is taken before `handler` is moved into the sleeper; afterwards `handler` is a
        // moved-from object.
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto s = std::make_unique<SleeperOf<decltype(handler)>>(deadline, std::move(handler));
        std::unique_lock lk(mu_);
        // A deadline already reached completes at once without being stored: sleeping until
        // `mono_now()` itself never needs an `advance`. The lock is released before `resume`.
        if (mono_ >= deadline) {
          lk.unlock();
          s->resume();
          return;
        }
        // Ids start at 1 and only grow, so the id of a sleeper already woken never names a later
        // one, and 0 stays the unset value.
        const std::uint64_t id = s->id = ++last_id_;
        sleepers_.push_back(std::move(s));
        // Wakes `wait_for_sleepers`, whose predicate counts `sleepers_`.
        cv_.notify_all();
        lk.unlock();
        // A cancelled sleep ends at once, as a real timer's wait does. The slot may outlive this sleep: the
        // sleeper is found again by its id, never by its address.
        if (slot.is_connected()) slot.assign([this, id](boost::asio::cancellation_type) { wake(id); });
      },
      boost::asio::use_awaitable);
}

// An id that is no longer present is ignored: the sleep may already have been ended by `advance`,
// dropped by `cancel_sleepers`, or cancelled before. The sleeper is removed under the lock and
// resumed outside it.
void ManualClock::wake(std::uint64_t id) {
  std::unique_ptr<Sleeper> woken;
  {
    std::lock_guard lk(mu_);
    auto it = std::find_if(sleepers_.begin(), sleepers_.end(), [&](const auto& s) { return s->id == id; });
    if (it == sleepers_.end()) return;
    woken = std::move(*it);
    sleepers_.erase(it);
  }
  woken->resume();
}

// Registers `deadline` in `blocked_` so that `wait_for_sleepers`, `next_deadline` and `sleeping`
// count this thread. `mu_` is taken while the caller holds `lk`. The result is `ready()` evaluated
// after the wait, so a reached deadline gives false unless the condition came true.
bool ManualClock::wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, MonoTime deadline,
                             const std::function<bool()>& ready) {
  {
    std::lock_guard g(mu_);
    blocked_.push_back(deadline);
    cv_.notify_all();
  }
  // `advance` does not know the waiter's lock and condition: the waiter looks at the clock again every
  // millisecond, besides waking when `cv` is notified.
  while (!ready() && mono_now() < deadline) cv.wait_for(lk, std::chrono::milliseconds(1));
  std::lock_guard g(mu_);
  // Removes one entry equal to `deadline`. If two threads wait on the same deadline, either entry
  // serves, since only the deadline values are ever read.
  blocked_.erase(std::find(blocked_.begin(), blocked_.end(), deadline));
  return ready();
}

// Both clocks move by `d`. `stable_partition` keeps the waiting sleepers in order at the front and
// the due ones, with `deadline <= mono_`, at the back; the due ones are moved out and resumed
// after the lock is released. For example, at 0 with deadlines of 5 ms and 20 ms, `advance(10ms)`
// resumes only the 5 ms sleeper.
void ManualClock::advance(std::chrono::milliseconds d) {
  std::vector<std::unique_ptr<Sleeper>> due;
  {
    std::lock_guard lk(mu_);
    mono_ += d;
    wall_ += d;
    auto it = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                    [&](const auto& s) { return s->deadline > mono_; });
    std::move(it, sleepers_.end(), std::back_inserter(due));
    sleepers_.erase(it, sleepers_.end());
  }
  for (auto& s : due) s->resume();
}

void ManualClock::set_unix(std::uint64_t unix_seconds) {
  // Only the wall clock jumps; `mono_` and the sleepers are untouched, so `set_unix` ends no
  // sleep.
  std::lock_guard lk(mu_);
  wall_ = std::chrono::system_clock::time_point{} + std::chrono::seconds(unix_seconds);
}

// Both waits share one real-time deadline. The first waits on `cv_` until sleepers plus blocked
// threads reach `n`; then `settle` gets whatever time is left, clamped to zero. If either runs
// out, the answer is `nullopt`; otherwise it is `earliest_locked`, which is empty when nothing
// sleeps, as with `n == 0`.
std::optional<MonoTime> ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lk(mu_);
    if (!cv_.wait_until(lk, deadline, [&] { return sleepers_.size() + blocked_.size() >= n; }))
      return std::nullopt;
  }
  // Only the test wakes a sleeper: once settled, those counted still sleep, maybe beside new ones.
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (!settle(std::max(left, std::chrono::milliseconds(0)))) return std::nullopt;
  std::lock_guard lk(mu_);
  return earliest_locked();
}

// Returns the minimum over both the sleepers' and the blocked threads' deadlines; the caller must
// hold `mu_`.
std::optional<MonoTime> ManualClock::earliest_locked() const {
  std::optional<MonoTime> earliest;
  for (const auto& s : sleepers_)
    if (!earliest || s->deadline < *earliest) earliest = s->deadline;
  for (MonoTime d : blocked_)
    if (!earliest || d < *earliest) earliest = d;
  return earliest;
}

// The sleepers are swapped out under the lock and destroyed when `dropped` goes out of scope,
// after the lock is released. Their handlers are destroyed without being resumed. Threads in
// `wait_until` stay in `blocked_`.
void ManualClock::cancel_sleepers() {
  std::vector<std::unique_ptr<Sleeper>> dropped;
  {
    std::lock_guard lk(mu_);
    dropped.swap(sleepers_);
  }
}

std::optional<MonoTime> ManualClock::next_deadline() const {
  std::lock_guard lk(mu_);
  return earliest_locked();
}

std::size_t ManualClock::sleeping() const {
  std::lock_guard lk(mu_);
  // Counts blocked threads as well as coroutines, as `wait_for_sleepers` does.
  return sleepers_.size() + blocked_.size();
}

}  // namespace vorn::test
