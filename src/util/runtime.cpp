/*
 * Keeps one runtime object for the process, built on the first call of any accessor under `g_mu`
 * and never deleted. `shutdown_runtime` stops its threads once; later calls return at once,
 * because `g_stopped` is set under the lock before the unlocked stop. The io_context and the
 * blocking pool stay allocated afterwards, so references handed out earlier stay valid.
 */
#include "util/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/idle.h"

namespace vorn {
namespace {

struct Runtime {
  boost::asio::io_context io;
  // The guard keeps `io.run()` from returning while no work is queued; resetting it in `stop` lets
  // the workers leave.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  static constexpr std::size_t kBlockingThreads = 4;
  boost::asio::thread_pool blocking{kBlockingThreads};

  Runtime() {
    guard.emplace(io.get_executor());
    // Between 2 and 8 workers: when `hardware_concurrency` reports 0, the clamp gives 2.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) workers.emplace_back([this] { io.run(); });
  }
  void stop() {
    guard.reset();
    io.stop();
    for (auto& t : workers)
      if (t.joinable()) t.join();
    workers.clear();
    blocking.stop();
    blocking.join();
  }
  ~Runtime() { stop(); }
};

std::mutex g_mu;
Runtime* g_rt = nullptr;
bool g_stopped = false;

Runtime& get() {
  std::lock_guard lk(g_mu);
  if (!g_rt) g_rt = new Runtime();
  return *g_rt;
}

}  // namespace

boost::asio::io_context& runtime() {
  return get().io;
}
boost::asio::thread_pool& blocking_pool() {
  return get().blocking;
}

std::size_t runtime_thread_count() {
  return get().workers.size();
}
std::size_t blocking_thread_count() {
  return Runtime::kBlockingThreads;
}

void shutdown_runtime() {
  Runtime* rt;
  {
    std::lock_guard lk(g_mu);
    rt = g_rt;
    if (!rt || g_stopped) return;
    g_stopped = true;
  }
  // The threads end here, but the io_context and the pool stay: objects that outlive this call (strands,
  // timers held by managed states) still refer to them when they go.
  rt->stop();
}

}  // namespace vorn
