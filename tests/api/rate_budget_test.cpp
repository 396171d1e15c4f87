// A panel's rate budget: the limit learned from the answers, the polling's share of it, what the panel says
// is left, and a 429's waiting time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/rate_budget.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/settle.h"
#include "util/http.h"

using namespace vorn;
using namespace std::chrono_literals;

namespace {

http::Response answer(int status, std::vector<std::pair<std::string, std::string>> headers) {
  http::Response r;
  r.status = status;
  for (auto& [name, value] : headers) r.headers.push_back({name, value});
  return r;
}

bool admit(RateBudget& budget, Urgency urgency) {
  return test::await_task(budget.admit(urgency));
}

TEST(RateBudget, A429IsWaitedOutForTheTimeThePanelNamed) {
  struct Case {
    const char* name;
    http::Response answer;
    std::chrono::seconds blocked;
  };
  const std::uint64_t unix_start = 1'800'000'000;
  const Case cases[] = {
      {"Retry-After", answer(429, {{"retry-after", "30"}}), 30s},
      {"X-RateLimit-Reset", answer(429, {{"x-ratelimit-reset", std::to_string(unix_start + 20)}}), 20s},
      {"both: Retry-After",
       answer(429, {{"retry-after", "5"}, {"x-ratelimit-reset", std::to_string(unix_start + 50)}}), 5s},
      {"a reset already past", answer(429, {{"x-ratelimit-reset", std::to_string(unix_start - 5)}}), 0s},
      {"bare 429", answer(429, {}), 0s},
      // The limiter's own refusal: its count of none left lasts only as long as the panel said to wait.
      {"none remaining", answer(429, {{"retry-after", "1"}, {"x-ratelimit-remaining", "0"}}), 1s},
      // A route's own throttle while the limit has room closes nothing else.
      {"a route's throttle", answer(429, {{"retry-after", "600"}, {"x-ratelimit-remaining", "5"}}), 0s},
      // The limiter never names more than its window: a longer wait with none left is a route's throttle,
      // and closes the whole API for one window at most.
      {"a route's throttle with none left",
       answer(429, {{"retry-after", "600"}, {"x-ratelimit-remaining", "0"}}), 60s},
      {"a reset beyond the window",
       answer(429, {{"x-ratelimit-reset", std::to_string(unix_start + 600)}, {"x-ratelimit-remaining", "0"}}),
       60s},
      {"unreadable", answer(429, {{"retry-after", "soon"}}), 0s},
      {"not a 429", answer(503, {{"retry-after", "30"}}), 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<test::ManualClock>(unix_start);
    RateBudget budget(kClientRateLimit, clock);
    budget.learn(c.answer);
    if (c.blocked > 0s) {
      clock->advance(c.blocked - 1s);
      EXPECT_TRUE(budget.waiting_out());
      // Nothing goes out meanwhile, whoever asks.
      EXPECT_FALSE(admit(budget, Urgency::Asked));
      EXPECT_FALSE(admit(budget, Urgency::Background));
      clock->advance(1s);
    }
    EXPECT_FALSE(budget.waiting_out());
    EXPECT_TRUE(admit(budget, Urgency::Asked));
  }
}

TEST(RateBudget, PollingKeepsToItsShareOfTheLearnedLimitAndOfWhatIsLeft) {
  auto clock = std::make_shared<test::ManualClock>();
  RateBudget budget(kClientRateLimit, clock);
  EXPECT_EQ(budget.own_share(), 432u);
  budget.learn(answer(200, {{"x-ratelimit-limit", "10"}}));
  EXPECT_EQ(budget.limit(), 10u);
  EXPECT_EQ(budget.own_share(), 6u);
  EXPECT_EQ(budget.period_for(12), 120s);

  for (int i = 0; i < 6; ++i) ASSERT_TRUE(admit(budget, Urgency::Background)) << i;
  // Asked requests use the rest of the limit at once, then are refused rather than kept waiting.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(admit(budget, Urgency::Asked)) << i;
  EXPECT_FALSE(admit(budget, Urgency::Asked));

  // A minute later the window is free again; but when the panel says the user's other tools took most of
  // it, polling leaves them the 40% they are owed.
  clock->advance(60s);
  budget.learn(answer(200, {{"x-ratelimit-limit", "10"}, {"x-ratelimit-remaining", "5"}}));
  ASSERT_TRUE(admit(budget, Urgency::Background));
  auto waiting = test::start_task(budget.admit(Urgency::Background));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(admit(budget, Urgency::Asked));
  clock->advance(60s);
  ASSERT_EQ(waiting.wait_for(test::kPatience), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

}  // namespace
