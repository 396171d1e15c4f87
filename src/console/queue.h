#pragma once
// A session's command queue: unbounded, many senders (the page's commands), one reader (the session task).
// A push never waits. The Sessions map holds the only sending end; once it lets go, the reader sees the
// end after the items already queued. Once the reader is gone, pushes fail.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorn {

class Wakeup;

struct SessionCommand {
  enum class Kind { Command, Close };
  Kind kind = Kind::Command;
  std::string line;  // a trimmed console line, for Command
  static SessionCommand command(std::string line) { return {Kind::Command, std::move(line)}; }
  static SessionCommand close() { return {Kind::Close, {}}; }
};

class ConsoleQueue {
 public:
  // Sending end.
  bool push(SessionCommand c);
  void drop_sender();

  // Receiving end. `ended` is set when nothing is queued and no sender is left.
  std::optional<SessionCommand> try_pop(bool& ended);
  // The wakeup notified on every push and when the sender lets go (null: none).
  void set_waker(std::shared_ptr<Wakeup> w);
  void close_receiver();

 private:
  std::mutex mu_;
  std::deque<SessionCommand> items_;
  bool sender_ = true;
  bool receiver_ = true;
  std::shared_ptr<Wakeup> waker_;
};

}  // namespace vorn
