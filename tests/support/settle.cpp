#include "support/settle.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "support/held_threads.h"
#include "util/idle.h"
#include "util/runtime.h"

namespace vorn::test {

namespace {

using Clock = std::chrono::steady_clock;

// One look at the whole process: true when nothing was queued or under way.
bool idle_once(std::size_t held, std::size_t busy, Clock::time_point deadline) {
  HeldThreads workers(runtime(), runtime_thread_count());
  if (!workers.wait(deadline)) return false;
  // The runtime is held: blocking work can only hand its completions to the runtime's queue.
  HeldThreads blocking(blocking_pool(), blocking_thread_count() - busy);
  if (!blocking.wait(deadline)) return false;
  // Counted before the queue is looked at: a request ends by queueing its completion, then leaving the count.
  bool requests = http::transfers_in_flight() > held || user_file_jobs_in_flight() > 0;
  // Whatever is queued runs here, on this thread, while the pools' own threads are held.
  bool ran = runtime().poll() > 0;
  return !requests && !ran;
}

// Settles while the test holds back `held` HTTP requests and `busy` threads of the blocking pool.
bool settle_holding(std::size_t held, std::size_t busy, std::chrono::milliseconds limit) {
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
    quiet = idle_once(held, busy, deadline) ? quiet + 1 : 0;
  }
  return true;
}

}  // namespace

bool settle(std::chrono::milliseconds limit) {
  return settle_holding(0, 0, limit);
}

bool settle_beside(std::size_t held, std::chrono::milliseconds limit) {
  return settle_holding(held, 0, limit);
}

bool settle_beside_blocking(std::size_t busy, std::chrono::milliseconds limit) {
  return settle_holding(0, busy, limit);
}

}  // namespace vorn::test
