/*
 * Runs a job on a new pthread with the configured stack size and name, then blocks until the
 * thread joins. The job is passed by address, which holds because the caller waits for the thread
 * to finish.
 */
#include "platform/linux/config_thread.h"

#include <pthread.h>

namespace vorn::platform {

namespace {

struct Job {
  const char* name;
  const std::function<void()>* fn;
};

void* thread_main(void* data) {
  auto* job = static_cast<Job*>(data);
  pthread_setname_np(pthread_self(), job->name);
  (*job->fn)();
  return nullptr;
}

}  // namespace

int run_on_config_thread(const char* name, const std::function<void()>& job) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return e;
  int e = pthread_attr_setstacksize(&attr, kConfigThreadStack);
  Job j{name, &job};
  pthread_t thread;
  // When setting the stack size failed, no thread is created, but the attributes are still
  // destroyed before the error is returned.
  if (!e) e = pthread_create(&thread, &attr, thread_main, &j);
  pthread_attr_destroy(&attr);
  if (e) return e;
  return pthread_join(thread, nullptr);
}

}  // namespace vorn::platform
