#pragma once
// A stand-in application handle for tests: records what goes to the pages and runs "main-thread" work in a
// queue that the test drains.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app.h"
#include "bridge/invocation.h"
#include "support/settle.h"

namespace vorn::test {

class TestApp : public App {
 public:
  std::shared_ptr<Channel> open_channel(std::string id) override;
  void post_to_main(std::function<void()> fn) override;

  // Runs what was posted to the main thread so far.
  void drain_main();
  // Every wire message sent to the pages, parsed.
  std::vector<nlohmann::json> messages() const;
  // The same as sent, for what depends on the order of members.
  std::vector<std::string> wire() const;

  // A page that takes nothing until told: the channels' receipts are held from here on...
  void hold_receipts();
  // ...until it takes every message sent so far (and goes on taking them at once).
  void take_all();
  bool page_alive(std::string_view page) const override;
  void close_page(std::string page);

 protected:
  void broadcast(std::string message, std::string_view page, std::shared_ptr<void> receipt) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> sent_;
  std::deque<std::function<void()>> main_;
  bool holding_ = false;
  std::vector<std::shared_ptr<void>> held_;
  std::vector<std::string> closed_;
};

// Collects the answers of invocations; thread-safe, so task commands can answer from workers.
struct Answer {
  bool ok = false;
  std::string text;  // JSON text
  nlohmann::json value() const { return nlohmann::json::parse(text); }
};

class AnswerBox {
 public:
  std::unique_ptr<Responder> responder();
  // Waits (bounded) for the next answer; nullopt on time-out.
  std::optional<Answer> wait(std::chrono::milliseconds limit = kPatience);
  std::size_t count() const;

 private:
  friend class BoxResponder;
  void put(Answer a);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Answer> answers_;
  std::size_t total_ = 0;
};

// Makes an invocation with an argument object (or raw bytes), answering into `box`.
Invocation make_call(const std::shared_ptr<App>& app, std::string name, nlohmann::json args, AnswerBox& box);
Invocation make_raw_call(const std::shared_ptr<App>& app, std::string name, RawBody raw, AnswerBox& box);

// Dispatches `name` with `args` and waits for its answer (inline, direct and task commands alike).
Answer call(const std::shared_ptr<App>& app, std::string name,
            nlohmann::json args = nlohmann::json::object());

}  // namespace vorn::test
