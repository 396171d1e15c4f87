#pragma once
// The program's clocks, injectable so that timers, windows and loop sleeps can be tested without waiting.
// The monotonic clock measures elapsed time (loop sleeps, confirmation windows, cache ages); the wall clock
// gives the Unix seconds that are stored and compared with stored times.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "util/asio_fwd.h"

namespace vorn {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime mono_now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  // Suspends the calling coroutine until the monotonic clock reaches `deadline`.
  virtual Task<void> sleep_until(MonoTime deadline) = 0;
  // Blocks the calling thread, which holds `lk`, on `cv` until `ready()` holds or the monotonic clock reaches
  // `deadline`; answers ready(). Whoever makes ready() true notifies `cv`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, MonoTime deadline,
                          const std::function<bool()>& ready) = 0;

  // Whole Unix seconds of the wall clock; 0 before 1970.
  std::uint64_t unix_now();
};

// The real clocks; shared by everything that was not handed another one.
std::shared_ptr<Clock> system_clock();

// Elapsed time from `since` to `now`, or nothing when the clock reads earlier than `since`.
inline bool elapsed_at_least(MonoTime since, MonoTime now, MonoClock::duration d) {
  return now >= since && now - since >= d;
}

}  // namespace vorn
