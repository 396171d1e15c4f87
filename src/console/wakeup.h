#pragma once
// A one-permit notification for one coroutine: notify() from any thread stores a permit (only one, however
// many calls) and wakes the waiter; wait_until() takes the permit or waits for one until a deadline. The
// waiter runs on the executor given at construction (a strand), where the wakeup's timer lives.
#include <chrono>
#include <memory>
#include <mutex>

#include "util/asio_fwd.h"

namespace vorn {

class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  using Time = std::chrono::steady_clock::time_point;

  static std::shared_ptr<Wakeup> create(const boost::asio::any_io_executor& ex);
  ~Wakeup();

  void notify();
  // True when a permit was taken, false when the deadline passed first. On the wakeup's executor only.
  Task<bool> wait_until(Time deadline);
  Task<void> wait();

 private:
  struct Impl;
  explicit Wakeup(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
