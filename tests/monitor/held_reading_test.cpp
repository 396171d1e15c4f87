// A panel whose rate budget is spent holds up nothing but its own figures: the monitor pass goes on past a
// panel whose reading waits for room, a list the user asks for fresh answers at once (and says so when the
// panel refused it), and a route's own throttle refuses its own request alone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "api/panel_client.h"
#include "api/power.h"
#include "api/rate_budget.h"
#include "api/request.h"
#include "monitor/refresh.h"
#include "monitor/world.h"
#include "support/await.h"
#include "support/settle.h"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;
using test::BudgetWorld;
using test::FakePanel;

namespace {

bool has_snapshot(Monitor& m, const std::string& panel_id) {
  std::lock_guard lk(m.snapshots_mu);
  return m.snapshots.count(panel_id) > 0;
}

std::size_t samples(Monitor& m) {
  std::lock_guard lk(m.home_history_mu);
  return m.home_history.size();
}

bool has_error(Monitor& m, const std::string& panel_id) {
  std::lock_guard lk(m.panel_errors_mu);
  return m.panel_errors.count(panel_id) > 0;
}

std::size_t list_requests(const FakePanel& panel) {
  return panel.requests_ending("/api/client").size();
}

TEST(HeldReading, TheLoopGoesOnPastALargePanelThatItsBudgetHoldsBack) {
  FakePanel small;
  BudgetWorld w;
  // "p1", listed first, has 30 servers on a panel that allows 10 requests a minute (a share of 6): its
  // first reading takes minutes. "p2" has one server on a panel of its own.
  json servers = json::array();
  for (int i = 0; i < 30; ++i) {
    std::string id = "s" + std::to_string(i);
    servers.push_back(FakePanel::server(id, "Server " + id));
    w.set_state(id, "running");
  }
  w.panel.set("servers", servers);
  w.panel.set("rateLimit", {{"client", 10}});
  small.set("servers", json::array({FakePanel::server("x", "Xylo")}));
  small.set("resources", {{"x", FakePanel::stats("running")}});
  w.add_panel("p2", "Panel Two", small.base_url());

  start_monitor_loop(w.monitor);
  const MonoTime start = w.clock->mono_now();
  ASSERT_EQ(w.clock->wait_for_sleepers(), start + 3s);
  w.clock->advance(3s);
  // The first pass ends, with the small panel's figures, while the large panel's reading waits for its
  // next minute; meanwhile that panel shows no error.
  ASSERT_TRUE(test::wait_until([&] { return samples(*w.monitor) == 1; }));
  EXPECT_TRUE(has_snapshot(*w.monitor, "p2"));
  EXPECT_FALSE(has_snapshot(*w.monitor, "p1"));
  EXPECT_FALSE(has_error(*w.monitor, "p1"));
  {
    std::lock_guard lk(w.monitor->home_history_mu);
    EXPECT_EQ(w.monitor->home_history[0].total, 1u);
  }

  // The next pass reads the small panel again and leaves the large one to its reading under way.
  ASSERT_TRUE(test::settle());
  ASSERT_EQ(w.clock->next_deadline(), start + 33s);
  w.clock->advance(30s);
  ASSERT_TRUE(test::wait_until([&] { return samples(*w.monitor) == 2; }));
  EXPECT_EQ(list_requests(small), 2u);
  EXPECT_EQ(list_requests(w.panel), 1u);

  // Minute after minute the reading goes on within the budget and ends with every server's figures.
  for (int minute = 0; minute < 20 && !has_snapshot(*w.monitor, "p1"); ++minute) {
    ASSERT_TRUE(test::settle());
    if (!has_snapshot(*w.monitor, "p1")) w.clock->advance(60s);
  }
  ASSERT_TRUE(test::wait_until([&] { return has_snapshot(*w.monitor, "p1"); }));
  {
    std::lock_guard lk(w.monitor->snapshots_mu);
    EXPECT_EQ(w.monitor->snapshots.at("p1").servers.size(), 30u);
  }
  EXPECT_EQ(w.panel.rate_refusals(), 0u);
}

TEST(HeldReading, FreshListsAnswerAtOnceWhileTheUsersActionsSpendTheBudget) {
  BudgetWorld w;
  w.panel.set("rateLimit", {{"client", 10}});
  ASSERT_TRUE(w.refresh(0s));  // three requests; the limit is learned
  // A flood of power actions takes the rest of the minute; those beyond it are refused unsent.
  std::size_t sent = 0;
  for (int i = 0; i < 20; ++i)
    if (test::await_task(send_power_signal(w.client(Urgency::Asked), "a", "restart"))) ++sent;
  EXPECT_EQ(sent, 7u);
  MonoTime read_at;
  {
    std::lock_guard lk(w.monitor->snapshots_mu);
    read_at = w.monitor->snapshots.at("p1").fetched;
  }

  // Asked for fresh, the own list answers the last figures and the list of every server, never read, the
  // rate-limit message; neither is the panel's error.
  auto own = test::call(w.app, "list_servers", {{"panelId", "p1"}, {"fresh", true}});
  ASSERT_TRUE(own.ok) << own.text;
  EXPECT_EQ(own.value().size(), 2u);
  auto all = test::call(w.app, "list_servers", {{"panelId", "p1"}, {"scope", "all"}, {"fresh", true}});
  EXPECT_FALSE(all.ok);
  EXPECT_EQ(all.value(), kRateLimited);
  EXPECT_FALSE(has_error(*w.monitor, "p1"));

  // Their readings wait for the next minute by themselves, then both lists are new.
  ASSERT_TRUE(test::settle());
  EXPECT_EQ(w.panel.requests().size(), 10u);
  w.clock->advance(60s);
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lk(w.monitor->snapshots_mu);
    return w.monitor->snapshots.at("p1").fetched > read_at && w.monitor->all_lists.count("p1") > 0;
  }));
  EXPECT_EQ(w.panel.rate_refusals(), 0u);
}

TEST(HeldReading, AFreshListThePanelRefusesAnswersTheRateLimitMessage) {
  struct Case {
    const char* name;
    const char* scope;
    bool read_before;  // a list was shown before
  };
  const Case cases[] = {
      {"own servers shown", "own", true},
      {"own servers never read", "own", false},
      {"every server shown", "all", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetWorld w;
    const json poll = {{"panelId", "p1"}, {"scope", c.scope}};
    json fresh = poll;
    fresh["fresh"] = true;
    if (c.read_before) {
      ASSERT_TRUE(test::call(w.app, "list_servers", poll).ok);
    }
    w.panel.add_route({{"method", "GET"},
                       {"path", "/api/client"},
                       {"status", 429},
                       {"headers", {{"Retry-After", "30"}}},
                       {"times", 1}});
    auto refused = test::call(w.app, "list_servers", fresh);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value(), kRateLimited);

    // While the panel asks to wait nothing is sent: a fresh list says so again, whatever the monitor holds,
    // and the page's timed poll shows the last list when there is one.
    w.clock->advance(11s);
    const std::size_t sent = w.panel.requests().size();
    auto again = test::call(w.app, "list_servers", fresh);
    EXPECT_EQ(again.value(), kRateLimited);
    auto polled = test::call(w.app, "list_servers", poll);
    EXPECT_EQ(polled.ok, c.read_before) << polled.text;
    if (c.read_before) {
      EXPECT_EQ(polled.value().size(), 2u);
    }
    EXPECT_EQ(w.panel.requests().size(), sent);
    EXPECT_EQ(has_error(*w.monitor, "p1"), !c.read_before);
  }
}

TEST(HeldReading, OnlyTheLimitersOwnRefusalPausesThePanel) {
  struct Case {
    const char* name;
    json headers;
    std::chrono::seconds paused;
  };
  const Case cases[] = {
      // The panel's backup throttle while its limiter still has room: nothing else waits.
      {"a route's throttle",
       {{"Retry-After", "600"}, {"X-RateLimit-Limit", "720"}, {"X-RateLimit-Remaining", "700"}},
       0s},
      // The limiter's own refusal: the panel takes requests again once the time it named has passed.
      {"the limiter's refusal",
       {{"Retry-After", "1"}, {"X-RateLimit-Limit", "720"}, {"X-RateLimit-Remaining", "0"}},
       1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetWorld w;
    w.panel.add_route({{"method", "POST"},
                       {"path", "/api/client/servers/a/backups"},
                       {"status", 429},
                       {"headers", c.headers},
                       {"times", 1}});
    ApiClient asked = w.client(Urgency::Asked);
    auto backup = test::await_task(
        send_default(asked, json_request("POST", client_url(asked, "/servers/a/backups"), json::object())));
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error(), kRateLimited);
    const std::size_t sent = w.panel.requests().size();
    if (c.paused > 0s) {
      auto early = test::await_task(send_power_signal(asked, "a", "stop"));
      ASSERT_FALSE(early);
      EXPECT_EQ(early.error(), kRateLimited);
      EXPECT_EQ(w.panel.requests().size(), sent);
      w.clock->advance(c.paused);
    }
    EXPECT_TRUE(test::await_task(send_power_signal(asked, "a", "stop")));
    ASSERT_TRUE(w.refresh(0s));
    EXPECT_EQ(w.panel.requests().size(), sent + 4);
  }
}

}  // namespace
