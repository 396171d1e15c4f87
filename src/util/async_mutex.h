#pragma once
// A lock for coroutines: a task waiting for it yields its thread, and waiters are served first come, first
// served. It may be held across network waits (unlike the blocking mutexes).
#include <deque>
#include <memory>

#include <mutex>
#include "util/asio_fwd.h"

namespace vorn {

class AsyncMutex {
 public:
  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<void> lock();
  bool try_lock();
  // Hands the lock to the oldest waiter, if any.
  void unlock();

  struct Waiter;

 private:
  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

// Releases an AsyncMutex taken by the holder when it goes out of scope.
class AsyncLockGuard {
 public:
  explicit AsyncLockGuard(AsyncMutex& m) : m_(&m) {}
  ~AsyncLockGuard() {
    if (m_) m_->unlock();
  }
  AsyncLockGuard(const AsyncLockGuard&) = delete;
  AsyncLockGuard& operator=(const AsyncLockGuard&) = delete;
  void unlock() {
    if (m_) m_->unlock();
    m_ = nullptr;
  }

 private:
  AsyncMutex* m_;
};

}  // namespace vorn
