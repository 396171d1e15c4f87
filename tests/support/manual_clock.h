#pragma once
// A clock that moves only when the test says so. Coroutines that sleep on it wake when `advance` passes
// their deadline (or, as from a real timer, when they are cancelled), and so do threads that wait on it, so
// timers, windows and loop periods are tested without waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/settle.h"
#include "util/clock.h"

namespace vorn::test {

class ManualClock : public Clock {
 public:
  // Starts at an arbitrary monotonic instant and at the given Unix time.
  explicit ManualClock(std::uint64_t unix_start = 1'700'000'000);

  MonoTime mono_now() override;
  std::chrono::system_clock::time_point wall_now() override;
  Task<void> sleep_until(MonoTime deadline) override;
  // Counted among the sleepers while it waits.
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, MonoTime deadline,
                  const std::function<bool()>& ready) override;

  // Moves both clocks forward and wakes the sleepers whose deadline is reached.
  void advance(std::chrono::milliseconds d);
  void set_unix(std::uint64_t unix_seconds);
  // Waits (in real time, bounded) until at least `n` coroutines or threads sleep and the rest of the work has
  // settled (see settle()), so that the clock is moved only once whatever it concerns waits on it; answers
  // the earliest deadline.
  std::optional<MonoTime> wait_for_sleepers(std::size_t n = 1, std::chrono::milliseconds limit = kPatience);
  std::size_t sleeping() const;
  // The earliest deadline of those who sleep now, if any.
  std::optional<MonoTime> next_deadline() const;
  // Drops the sleeping coroutines without waking them (a loop that never returns, at the end of a test).
  void cancel_sleepers();

  // A suspended sleep_until call, resumed through its own executor.
  struct Sleeper {
    virtual ~Sleeper() = default;
    virtual void resume() = 0;
    MonoTime deadline;
    std::uint64_t id = 0;
  };

 private:
  std::optional<MonoTime> earliest_locked() const;
  // Ends the sleep `id` early (its coroutine was cancelled), if it still sleeps.
  void wake(std::uint64_t id);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  MonoTime mono_;
  std::chrono::system_clock::time_point wall_;
  std::vector<std::unique_ptr<Sleeper>> sleepers_;
  std::vector<MonoTime> blocked_;  // the deadlines of the threads in wait_until
  std::uint64_t last_id_ = 0;
};

}  // namespace vorn::test
