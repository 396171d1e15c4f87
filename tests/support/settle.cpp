#include "support/settle.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "util/idle.h"
#include "util/runtime.h"

namespace vorn::test {

namespace {

using Clock = std::chrono::steady_clock;

// Holds every thread of a pool in a handler of its own: while they are all held, nothing else runs there, and
// whatever was queued before them has run.
class Hold {
 public:
  template <class Pool>
  Hold(Pool& pool, std::size_t threads) : state_(std::make_shared<State>()), threads_(threads) {
    for (std::size_t i = 0; i < threads; ++i)
      boost::asio::post(pool, [s = state_] {
        std::unique_lock lk(s->mu);
        ++s->arrived;
        s->cv.notify_all();
        s->cv.wait(lk, [&] { return s->released; });
      });
  }
  ~Hold() {
    std::lock_guard lk(state_->mu);
    state_->released = true;
    state_->cv.notify_all();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // False when a thread stayed busy elsewhere until `deadline`.
  bool wait(Clock::time_point deadline) {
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

// One look at the whole process: true when nothing was queued or under way.
bool idle_once(std::size_t held, Clock::time_point deadline) {
  Hold workers(runtime(), runtime_thread_count());
  if (!workers.wait(deadline)) return false;
  // The runtime is held: blocking work can only hand its completions to the runtime's queue.
  Hold blocking(blocking_pool(), blocking_thread_count());
  if (!blocking.wait(deadline)) return false;
  // Counted before the queue is looked at: a request ends by queueing its completion, then leaving the count.
  bool requests = http::transfers_in_flight() > held || user_file_jobs_in_flight() > 0;
  // Whatever is queued runs here, on this thread, while the pools' own threads are held.
  bool ran = runtime().poll() > 0;
  return !requests && !ran;
}

}  // namespace

bool settle(std::chrono::milliseconds limit) {
  return settle_beside(0, limit);
}

bool settle_beside(std::size_t held, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Twice in a row: blocking work queued behind the held threads by other blocking work runs before the
  // second look, and shows there through what it hands back.
  int quiet = 0;
  while (quiet < 2) {
    if (Clock::now() > deadline) return false;
    if (http::transfers_in_flight() > held || user_file_jobs_in_flight() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      quiet = 0;
      continue;
    }
    quiet = idle_once(held, deadline) ? quiet + 1 : 0;
  }
  return true;
}

}  // namespace vorn::test
