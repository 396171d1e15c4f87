#pragma once
// What the console tests share: a page channel that records the events it receives (and can pretend the
// page went away or fell behind), a fake panel that hands out a fake daemon's address, and short time limits.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/websocket.h"
#include "console/events.h"
#include "console/session.h"
#include "peers/fake_daemon.h"
#include "peers/fake_panel.h"
#include "support/settle.h"

namespace vorn::test {

// The events a session sends to its page, in order.
class PageEvents {
 public:
  ConsoleEmitter emitter() {
    return ConsoleEmitter{[this, held = held_](std::string text) {
                            std::lock_guard lk(mu_);
                            if (gone_after_ >= 0 && static_cast<long>(events_.size()) >= gone_after_)
                              return false;
                            events_.push_back(nlohmann::json::parse(text));
                            texts_.push_back(std::move(text));
                            cv_.notify_all();
                            return true;
                          },
                          [this, held = held_](const std::function<void()>& wake) {
                            std::lock_guard lk(mu_);
                            if (!holding_) return true;
                            wake_ = wake;
                            last_asked_ = std::chrono::steady_clock::now();
                            cv_.notify_all();
                            return false;
                          }};
  }
  // The page takes nothing from here on: the session is told that it has no room for more...
  void hold() {
    std::lock_guard lk(mu_);
    holding_ = true;
  }
  // ...until it takes everything at once.
  void take() {
    std::function<void()> wake;
    {
      std::lock_guard lk(mu_);
      holding_ = false;
      wake = std::move(wake_);
    }
    if (wake) wake();
  }
  // Waits (bounded) until the session, held back, asks for room again once `time` has passed.
  bool asked_after(std::chrono::steady_clock::time_point time) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kPatience, [&] { return last_asked_ > time; });
  }
  // Whether every session given an emitter has let go of it (its task is over).
  bool released() const { return held_.use_count() == 1; }
  // The page takes `n` events, then is gone.
  void gone_after(long n) {
    std::lock_guard lk(mu_);
    gone_after_ = n;
  }
  std::vector<nlohmann::json> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lk(mu_);
    return texts_;
  }
  // Waits (bounded) until `pred(events)` holds.
  bool wait(const std::function<bool(const std::vector<nlohmann::json>&)>& pred,
            std::chrono::milliseconds limit = kPatience) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(events_); });
  }
  // Waits for a "connection" event with this state; answers whether it came.
  bool wait_state(const std::string& state, std::size_t count = 1) {
    return wait([&](const auto& evs) { return connection_count(evs, state) >= count; });
  }
  static std::size_t connection_count(const std::vector<nlohmann::json>& evs, const std::string& state) {
    std::size_t n = 0;
    for (auto& e : evs)
      if (e["event"] == "connection" && e["state"] == state) ++n;
    return n;
  }
  // The connection events as "state" or "state: detail".
  std::vector<std::string> connection_trail() const {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e["event"] == "connection")
        out.push_back(e["state"].get<std::string>() +
                      (e.contains("detail") ? ": " + e["detail"].get<std::string>() : std::string()));
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e["event"] == "output") out.push_back(e["line"]);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
  std::vector<std::string> texts_;
  long gone_after_ = -1;
  bool holding_ = false;
  std::function<void()> wake_;
  std::chrono::steady_clock::time_point last_asked_;
  std::shared_ptr<int> held_ = std::make_shared<int>();
};

// Time limits for tests: what must come gets the test's patience, a closing handshake is cut short, and
// the back-off records what it was asked, calls `on_backoff` (before its wait starts) and waits 5 ms.
struct QuickTiming {
  QuickTiming() {
    timing.connect_limit = kPatience;
    timing.auth_limit = kPatience;
    timing.close_grace = std::chrono::milliseconds(200);
    timing.backoff = [this](std::uint32_t n) {
      std::function<void()> hook;
      {
        std::lock_guard lk(mu);
        asked.push_back(backoff_delay(n).count());
        hook = on_backoff;
      }
      if (hook) hook();
      return std::chrono::milliseconds(wait_ms);
    };
  }
  std::vector<long> backoffs() {
    std::lock_guard lk(mu);
    return asked;
  }
  ConsoleTiming timing;
  std::mutex mu;
  std::vector<long> asked;
  std::function<void()> on_backoff;
  long wait_ms = 5;
};

// A fake panel listing server "abc" whose credentials name `socket` with tokens tok-1, tok-2, ...
inline nlohmann::json panel_script(const std::string& socket) {
  nlohmann::json s = FakePanel::default_script();
  s["servers"] = nlohmann::json::array({FakePanel::server("abc", "Survie")});
  s["websocket"] = {{"*", {{"socket", socket}, {"tokens", {"tok-1", "tok-2", "tok-3", "tok-4"}}}}};
  return s;
}

}  // namespace vorn::test
