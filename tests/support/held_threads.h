#pragma once
// Holds every thread of a pool in a handler of its own: while they are all held, nothing else runs there, and
// whatever was queued before them has run.
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace vorn::test {

class HeldThreads {
 public:
  template <class Pool>
  HeldThreads(Pool& pool, std::size_t threads) : state_(std::make_shared<State>()), threads_(threads) {
    for (std::size_t i = 0; i < threads; ++i)
      boost::asio::post(pool, [s = state_] {
        std::unique_lock lk(s->mu);
        ++s->arrived;
        s->cv.notify_all();
        s->cv.wait(lk, [&] { return s->released; });
      });
  }
  // Lets them go.
  ~HeldThreads() {
    std::lock_guard lk(state_->mu);
    state_->released = true;
    state_->cv.notify_all();
  }
  HeldThreads(const HeldThreads&) = delete;
  HeldThreads& operator=(const HeldThreads&) = delete;

  // Waits until every thread is held; false when one stayed busy elsewhere until `deadline`.
  bool wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(state_->mu);
    return state_->cv.wait_until(lk, deadline, [&] { return state_->arrived == threads_; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t arrived = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
  std::size_t threads_;
};

}  // namespace vorn::test
