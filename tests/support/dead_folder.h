#pragma once
// A folder that stops answering, as on a network mount whose server is gone: while it is held, every call on
// it waits, until the test lets it go.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "support/settle.h"
#include "util/user_files.h"

namespace vorn::test {

class DeadFolder {
 public:
  explicit DeadFolder(const std::filesystem::path& folder, bool held = true) {
    state_->held = held;
    set_folder_probe([s = state_, dead = folder.string()](const std::string& f) {
      if (f != dead) return;
      std::unique_lock lk(s->mu);
      if (!s->held) return;
      ++s->callers;
      s->cv.notify_all();
      s->cv.wait(lk, [&] { return !s->held; });
    });
  }
  ~DeadFolder() {
    answer();
    set_folder_probe(nullptr);
  }
  DeadFolder(const DeadFolder&) = delete;
  DeadFolder& operator=(const DeadFolder&) = delete;

  // Waits until `n` calls wait on the folder; false when they did not come.
  bool wait_for_callers(std::size_t n) {
    std::unique_lock lk(state_->mu);
    return state_->cv.wait_for(lk, kPatience, [&] { return state_->callers >= n; });
  }
  // The server is gone: every call from now on waits.
  void hold() {
    std::lock_guard lk(state_->mu);
    state_->held = true;
  }
  // The server is back: the waiting calls go on, and later ones do not wait.
  void answer() {
    std::lock_guard lk(state_->mu);
    state_->held = false;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t callers = 0;
    bool held = true;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vorn::test
