#pragma once
// What a test can see of the work in flight in the process, so that it can wait until that work is idle
// (asleep on a clock or waiting on something the test holds) instead of waiting for a length of time.
#include <cstddef>

namespace vorn {

// The worker threads of runtime() and of blocking_pool().
std::size_t runtime_thread_count();
std::size_t blocking_thread_count();
// Jobs on the threads for the user's own files (util/user_files.h) posted and not yet over.
std::size_t user_file_jobs_in_flight();

namespace http {
// Requests sent whose completion is not yet queued on the awaiting coroutine's executor.
std::size_t transfers_in_flight();
}  // namespace http

}  // namespace vorn
