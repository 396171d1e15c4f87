// The monitor's reading of a panel within the panel's rate limit: the limit is learned from its answers,
// Vorn's own polling keeps to its share of it whatever reads (the loop, the page's polls of both lists), a
// panel whose reading fits keeps the very same requests, and a 429 is waited out on the last figures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/panel_client.h"
#include "api/power.h"
#include "api/rate_budget.h"
#include "api/request.h"
#include "monitor/panel_access.h"
#include "monitor/refresh.h"
#include "monitor/world.h"
#include "support/await.h"
#include "support/refresh_traffic.h"
#include "support/settle.h"
#include "util/runtime.h"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;
using test::BudgetWorld;
using test::busiest_minute;
using test::FakePanel;
using test::simulate_traffic;
using test::Traffic;

namespace {

TEST(RefreshBudget, A429IsWaitedOutOnTheLastFigures) {
  BudgetWorld w;
  ASSERT_TRUE(w.refresh(0s));
  w.panel.add_route({{"method", "GET"},
                     {"path", "/api/client"},
                     {"status", 429},
                     {"headers", {{"Retry-After", "30"}}},
                     {"times", 1}});
  w.clock->advance(11s);
  auto during = w.refresh(10s);
  ASSERT_TRUE(during) << during.error();
  EXPECT_EQ(during->size(), 2u);
  EXPECT_FALSE(w.monitor->panel_errors.count("p1"));
  const std::size_t sent = w.panel.requests().size();

  // Until the panel's time has passed nothing reaches it: the monitor takes its snapshot, and a power
  // signal the user asked for answers the rate-limit message.
  w.clock->advance(29s);
  auto later = w.refresh(10s);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->size(), 2u);
  auto power = test::await_task(send_power_signal(w.client(Urgency::Asked), "a", "stop"));
  ASSERT_FALSE(power);
  EXPECT_EQ(power.error(), kRateLimited);
  EXPECT_EQ(w.panel.requests().size(), sent);

  w.clock->advance(1s);
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_EQ(w.panel.requests().size(), sent + 3);
  EXPECT_TRUE(test::await_task(send_power_signal(w.client(Urgency::Asked), "a", "stop")));
}

TEST(RefreshBudget, ResourcesRefusedMidReadingKeepTheLastFigures) {
  BudgetWorld w;
  ASSERT_TRUE(w.refresh(0s));
  w.panel.add_route({{"method", "GET"},
                     {"path", "/api/client/servers/a/resources"},
                     {"status", 429},
                     {"headers", {{"Retry-After", "20"}}},
                     {"times", 1}});
  // Without this, "a" would show as unknown with zero figures for a reading that never happened.
  w.clock->advance(11s);
  auto during = w.refresh(10s);
  ASSERT_TRUE(during) << during.error();
  ASSERT_EQ(during->size(), 2u);
  EXPECT_EQ((*during)[0].state, "running");
  EXPECT_EQ((*during)[0].memory_bytes, 100u);
  EXPECT_FALSE(w.monitor->panel_errors.count("p1"));
}

TEST(RefreshBudget, TheApplicationApiHasItsOwnBudgetOf240) {
  BudgetWorld w;
  auto http = std::make_shared<http::Client>(panel_http_options());
  const std::string base = w.panel.base_url();
  auto admin = rate_budget(base, ApiFamily::Application, FakePanel::kAdminKey);
  EXPECT_EQ(admin->limit(), 240u);
  EXPECT_EQ(admin->own_share(), 144u);
  EXPECT_EQ(rate_budget(base, ApiFamily::Client, FakePanel::kClientKey)->limit(), 720u);
  for (int i = 0; i < 240; ++i) ASSERT_TRUE(test::await_task(admin->admit(Urgency::Asked))) << i;

  // The admin key's minute is spent: an admin list answers the rate-limit message without being sent,
  // while the client API of the same panel still answers.
  ApiClient admin_client{base, FakePanel::kAdminKey, http};
  auto users = test::await_task(send_default(admin_client, get_request(base + "/api/application/users")));
  ASSERT_FALSE(users);
  EXPECT_EQ(users.error(), kRateLimited);
  EXPECT_TRUE(w.panel.requests().empty());
  EXPECT_TRUE(w.refresh(0s));

  w.clock->advance(60s);
  EXPECT_TRUE(test::await_task(send_default(admin_client, get_request(base + "/api/application/users"))));
}

TEST(RefreshBudget, PollingKeepsToItsShareAndAskedRequestsUseTheRest) {
  BudgetWorld w;
  w.panel.set("rateLimit", {{"client", 10}});  // learned from the first answer: a share of 6
  ASSERT_TRUE(w.refresh(0s));
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_EQ(w.panel.requests().size(), 6u);

  // A third reading waits for the next minute, by itself: the call has the last figures meanwhile.
  const MonoTime read_at = w.monitor->snapshots.at("p1").fetched;
  auto third = w.refresh(0s);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->size(), 2u);
  ASSERT_TRUE(test::settle());
  EXPECT_EQ(w.panel.requests().size(), 6u);
  // The user's own request still goes out at once, within the panel's whole limit.
  EXPECT_TRUE(test::await_task(send_power_signal(w.client(Urgency::Asked), "a", "restart")));
  EXPECT_EQ(w.panel.requests().size(), 7u);

  w.clock->advance(60s);
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lk(w.monitor->snapshots_mu);
    return w.monitor->snapshots.at("p1").fetched > read_at;
  }));
  EXPECT_EQ(w.panel.requests().size(), 10u);
  EXPECT_EQ(w.panel.rate_refusals(), 0u);
}

TEST(RefreshBudget, EveryPanelSizeStaysWithinItsShare) {
  struct Case {
    int servers;
    bool page;
  } cases[] = {{20, false}, {20, true}, {200, false}, {200, true}, {1000, false}, {1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.servers << " servers, page " << c.page);
    Traffic t = simulate_traffic({c.servers, c.page, std::chrono::minutes(5), 720});
    EXPECT_EQ(t.share, 432u);
    EXPECT_LE(busiest_minute(t), t.share);
    EXPECT_EQ(t.refusals, 0u);
    if (c.page) {
      // The page is answered (once the first reading is done), never with the rate-limit message.
      EXPECT_GE(t.polls, 5u);
      EXPECT_EQ(t.failed_polls, 0u);
      EXPECT_FALSE(t.ages.empty());
    }
  }
}

TEST(RefreshBudget, APanelThatFitsSendsTheSameRequestsAsWithoutALimit) {
  for (bool page : {false, true}) {
    SCOPED_TRACE(page);
    Traffic limited = simulate_traffic({20, page, std::chrono::minutes(3), 720});
    Traffic unlimited = simulate_traffic({20, page, std::chrono::minutes(3), 1'000'000});
    EXPECT_EQ(limited.steps, unlimited.steps);
    EXPECT_EQ(limited.refusals, 0u);
    EXPECT_GT(limited.steps.size(), 3u);
    // Read as often as asked: the figures shown are never older than the list's own 10 seconds.
    for (const auto& [at, age] : limited.ages) EXPECT_LE(age, 10s) << "at " << at.count();
  }
}

}  // namespace
