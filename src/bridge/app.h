#pragma once
// The application handle that commands and background tasks receive: the managed states, events to every
// page, the page's per-call channels and a way back onto the event-loop thread. The program (GTK) and the
// test host each provide one.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace vorn {

class Channel;
class Desktop;  // windows, tray, notifications: see platform/desktop.h

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  // Managed states, told apart by type. A second state of one type is a programming error.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lk(states_mu_);
    if (!states_.emplace(std::type_index(typeid(T)), std::move(state)).second) std::abort();
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lk(states_mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Emits an event to every page: {"type":"event","event":...,"payload":...}. The payload keeps the order
  // of its members, so a record goes out in its declared order.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  // The native end of a channel that a page passed as an argument ({"__channel": id}).
  virtual std::shared_ptr<Channel> open_channel(std::string id) = 0;
  // Runs `fn` on the event-loop thread (the GTK main thread in the program).
  virtual void post_to_main(std::function<void()> fn) = 0;
  // The desktop facilities; null in a host without windows (the test host, tests).
  virtual Desktop* desktop() { return nullptr; }
  // Whether the page that the host named `page` (Invocation::caller) still receives messages: false once
  // it was closed or replaced by another document. Any thread.
  virtual bool page_alive(std::string_view page) const { return true; }

 protected:
  // Sends one wire message (already JSON text) to the page named `page` (as Invocation::caller names it),
  // or to every page when `page` is empty; used by events and channels. The host keeps `receipt` (if any)
  // with the message until each page it went to has taken it (run it, written it out) or is gone, and then
  // lets go of it: that is how a channel learns how far behind its page is.
  virtual void broadcast(std::string message, std::string_view page, std::shared_ptr<void> receipt) = 0;
  friend class Channel;

 private:
  mutable std::mutex states_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

struct ChannelBudget;

// An ordered per-call stream of messages to the page that made the call. Messages are numbered so that the
// page delivers them in the order sent; the channel ends when the last reference goes.
//
// What the channel sent and its page has not taken yet is counted against a budget of kBudgetBytes (each
// message counting its text and kMessageCost for carrying it). Sending never waits: a sender that talks
// for a peer asks has_room() first and waits for its wake, so that a peer faster than the page fills its
// own socket instead of the program's memory.
class Channel {
 public:
  static constexpr std::size_t kBudgetBytes = std::size_t(1) << 20;
  static constexpr std::size_t kMessageCost = 128;

  Channel(std::shared_ptr<App> app, std::string id);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Sends one message; false (and nothing sent) once the page that made the call is gone.
  bool send(const nlohmann::json& message);
  // The same with the message already written as JSON text (a record whose keys keep their order).
  bool send_text(std::string_view json_text);
  const std::string& id() const { return id_; }
  // The page the channel belongs to (Invocation::caller); empty: the host cannot tell, always alive, and
  // the messages go to every page.
  void bind_page(std::string page);

  // Whether what the page has not taken yet leaves room for another message (always, once the page is
  // gone: the next send says so). When not, `wake` is kept, in place of any kept before, and called once,
  // from whichever thread frees it, when the page has taken half of the budget's worth.
  bool has_room(const std::function<void()>& wake);

 private:
  std::shared_ptr<App> app_;
  std::string id_;
  std::string page_;
  std::mutex mu_;
  unsigned long long next_ = 0;
  std::shared_ptr<ChannelBudget> budget_;
};

}  // namespace vorn
