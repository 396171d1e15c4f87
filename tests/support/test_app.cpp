/*
 * Implements the test application handle and the answer collection behind test calls. `TestApp`
 * keeps, under one mutex, the messages broadcast to pages, the main-thread queue that `drain_main`
 * runs, the receipts held while `hold_receipts` is in force, and the closed pages. `AnswerBox`
 * takes answers from a `BoxResponder` and hands them to a waiting test thread through a condition
 * variable; `call` dispatches one invocation and waits for its first answer. A global gtest
 * environment shuts the runtime down after all tests.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/dispatcher.h"
#include "util/runtime.h"

namespace vorn::test {

std::shared_ptr<Channel> TestApp::open_channel(std::string id) {
  // `shared_from_this` requires this `TestApp` to be owned by a `shared_ptr` already; each channel
  // keeps the app alive.
  return std::make_shared<Channel>(shared_from_this(), std::move(id));
}

void TestApp::post_to_main(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  main_.push_back(std::move(fn));
}

// Tasks are taken one at a time and run without the lock, so a task may post more work, which this
// same loop then runs. It returns only when it finds the queue empty.
void TestApp::drain_main() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      if (main_.empty()) return;
      fn = std::move(main_.front());
      main_.pop_front();
    }
    fn();
  }
}

std::vector<nlohmann::json> TestApp::messages() const {
  std::lock_guard lk(mu_);
  std::vector<nlohmann::json> out;
  // Each sent text is parsed anew; text that is not JSON makes `parse` throw.
  for (auto& s : sent_) out.push_back(nlohmann::json::parse(s));
  return out;
}

std::vector<std::string> TestApp::wire() const {
  std::lock_guard lk(mu_);
  return sent_;
}

void TestApp::broadcast(std::string message, std::string_view, std::shared_ptr<void> receipt) {
  std::lock_guard lk(mu_);
  sent_.push_back(std::move(message));
  // While holding, a non-null receipt is kept in `held_`; otherwise the reference owned by this
  // call is released when it returns.
  if (holding_ && receipt) held_.push_back(std::move(receipt));
}

void TestApp::hold_receipts() {
  std::lock_guard lk(mu_);
  holding_ = true;
}

// The receipts are released when `taken` goes out of scope, after the lock is released, so
// whatever their release runs never runs under `mu_`.
void TestApp::take_all() {
  std::vector<std::shared_ptr<void>> taken;
  {
    std::lock_guard lk(mu_);
    holding_ = false;
    taken.swap(held_);
  }
}

// A page counts as alive until `close_page` names it, including a name never seen before.
bool TestApp::page_alive(std::string_view page) const {
  std::lock_guard lk(mu_);
  return std::find(closed_.begin(), closed_.end(), page) == closed_.end();
}

// The page goes, and with it what it held.
void TestApp::close_page(std::string page) {
  // Every held receipt is dropped, not only this page's, because `held_` does not record pages.
  std::vector<std::shared_ptr<void>> dropped;
  {
    std::lock_guard lk(mu_);
    closed_.push_back(std::move(page));
    dropped.swap(held_);
  }
}

class BoxResponder : public Responder {
 public:
  explicit BoxResponder(AnswerBox& box) : box_(box) {}
  void deliver(bool ok, std::string json_text) override { box_.put(Answer{ok, std::move(json_text)}); }

 private:
  AnswerBox& box_;
};

std::unique_ptr<Responder> AnswerBox::responder() { return std::make_unique<BoxResponder>(*this); }

void AnswerBox::put(Answer a) {
  {
    std::lock_guard lk(mu_);
    answers_.push_back(std::move(a));
    // `total_` counts every answer ever put, including those `wait` has already taken.
    ++total_;
  }
  cv_.notify_all();
}

std::optional<Answer> AnswerBox::wait(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // Answers come out in arrival order. The predicate also returns at once for answers put before
  // the wait.
  if (!cv_.wait_for(lk, limit, [&] { return !answers_.empty(); })) return std::nullopt;
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

std::size_t AnswerBox::count() const {
  std::lock_guard lk(mu_);
  return total_;
}

Invocation make_call(const std::shared_ptr<App>& app, std::string name, nlohmann::json args, AnswerBox& box) {
  return Invocation(std::move(name), std::move(args), app, box.responder());
}

Invocation make_raw_call(const std::shared_ptr<App>& app, std::string name, RawBody raw, AnswerBox& box) {
  return Invocation(std::move(name), std::move(raw), app, box.responder());
}

Answer call(const std::shared_ptr<App>& app, std::string name, nlohmann::json args) {
  AnswerBox box;
  handle_call(make_call(app, std::move(name), std::move(args), box));
  auto a = box.wait();
  if (!a) {
    ADD_FAILURE() << "no answer in time";
    // The failed answer's text is valid JSON, so `value()` still parses it after a time-out.
    return Answer{false, "\"no answer\""};
  }
  return *a;
}

}  // namespace vorn::test

namespace {
// Joins the runtime's threads before the process ends, so no worker runs during static destruction.
class RuntimeEnvironment : public ::testing::Environment {
 public:
  // Runs once, after every test of the process.
  void TearDown() override { vorn::shutdown_runtime(); }
};
[[maybe_unused]] const auto* const g_runtime_env = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
}  // namespace
