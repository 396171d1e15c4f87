#include "util/user_files.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "util/idle.h"

namespace vorn {

namespace {

// How long a thread without work waits for more before it ends.
constexpr std::chrono::seconds kIdleEnd{30};

struct Threads {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<FileJob> jobs;
  std::size_t free = 0;       // threads waiting for a job, or starting
  std::size_t in_flight = 0;  // jobs posted and not yet over
};

struct Probe {
  std::mutex mu;
  std::shared_ptr<const FolderProbe> probe;
};

// Never destroyed, as the threads below.
Probe& probe_state() {
  static Probe* p = new Probe;
  return *p;
}

// Never destroyed: its threads may outlive every static object.
Threads& threads() {
  static Threads* t = new Threads;
  return *t;
}

void serve(Threads& t) {
  std::unique_lock lk(t.mu);
  for (;;) {
    if (!t.cv.wait_for(lk, kIdleEnd, [&] { return !t.jobs.empty(); })) {
      --t.free;
      return;
    }
    FileJob job = std::move(t.jobs.front());
    t.jobs.pop_front();
    --t.free;
    lk.unlock();
    job();
    job = FileJob();  // what it held goes before it counts as over
    lk.lock();
    --t.in_flight;
    ++t.free;
  }
}

}  // namespace

void post_user_files(FileJob job) {
  Threads& t = threads();
  std::lock_guard lk(t.mu);
  t.jobs.push_back(std::move(job));
  ++t.in_flight;
  // Every waiting job has a free thread: one stuck in a call that never returns keeps only its own.
  if (t.jobs.size() > t.free) {
    ++t.free;
    try {
      std::thread([&t] { serve(t); }).detach();
    } catch (const std::system_error&) {
      // The job waits for the next thread that comes free.
      --t.free;
    }
  }
  t.cv.notify_one();
}

void set_folder_probe(FolderProbe probe) {
  auto p = probe ? std::make_shared<const FolderProbe>(std::move(probe)) : nullptr;
  Probe& st = probe_state();
  std::lock_guard lk(st.mu);
  st.probe = std::move(p);
}

void probe_folder(const std::string& folder) {
  std::shared_ptr<const FolderProbe> p;
  {
    Probe& st = probe_state();
    std::lock_guard lk(st.mu);
    p = st.probe;
  }
  if (p) (*p)(folder);
}

std::size_t user_file_jobs_in_flight() {
  Threads& t = threads();
  std::lock_guard lk(t.mu);
  return t.in_flight;
}

std::shared_ptr<FileLane> FileLane::make() {
  return std::shared_ptr<FileLane>(new FileLane());
}

void FileLane::post(FileJob job) {
  std::lock_guard lk(mu_);
  jobs_.push_back(std::move(job));
  if (running_) return;
  running_ = true;
  post_user_files([self = shared_from_this()] { self->drain(); });
}

void FileLane::drain() {
  for (;;) {
    FileJob job;
    {
      std::lock_guard lk(mu_);
      if (jobs_.empty()) {
        running_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace vorn
