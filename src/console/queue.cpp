/*
 * A mutex guards the deque and both liveness flags. Push and drop_sender copy the waker under the
 * lock and notify it after releasing the lock, so notify never runs while mu_ is held.
 */
#include "console/queue.h"

#include "console/wakeup.h"

namespace vorn {

bool ConsoleQueue::push(SessionCommand c) {
  std::shared_ptr<Wakeup> w;
  {
    std::lock_guard lk(mu_);
    if (!receiver_) return false;
    items_.push_back(std::move(c));
    w = waker_;
  }
  if (w) w->notify();
  return true;
}

void ConsoleQueue::drop_sender() {
  std::shared_ptr<Wakeup> w;
  {
    std::lock_guard lk(mu_);
    sender_ = false;
    w = waker_;
  }
  if (w) w->notify();
}

std::optional<SessionCommand> ConsoleQueue::try_pop(bool& ended) {
  std::lock_guard lk(mu_);
  ended = false;
  if (!items_.empty()) {
    SessionCommand c = std::move(items_.front());
    items_.pop_front();
    return c;
  }
  // Ended is reported only once the queue is empty, so commands pushed before drop_sender are
  // still delivered.
  ended = !sender_;
  return std::nullopt;
}

void ConsoleQueue::set_waker(std::shared_ptr<Wakeup> w) {
  std::lock_guard lk(mu_);
  waker_ = std::move(w);
}

void ConsoleQueue::close_receiver() {
  std::lock_guard lk(mu_);
  receiver_ = false;
  // With no reader left, queued commands are discarded and the waker is released.
  items_.clear();
  waker_.reset();
}

}  // namespace vorn
