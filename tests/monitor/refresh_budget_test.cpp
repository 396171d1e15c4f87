// The monitor's reading of a panel within the panel's rate limit: the limit is learned from its answers,
// Vorn's own polling keeps to its share of it whatever reads (the loop, the page's polls of both lists), a
// panel whose reading fits keeps the very same requests, and a 429 is waited out on the last figures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <future>
#include <map>
#include <thread>

#include "api/power.h"
#include "api/rate_budget.h"
#include "api/request.h"
#include "monitor/panel_access.h"
#include "monitor/refresh.h"
#include "monitor/world.h"
#include "support/await.h"
#include "util/runtime.h"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FakePanel;
using test::World;

namespace {

using Listed = Result<std::vector<ServerSummary>>;

// A world whose budgets and fake panel both measure time on the world's manual clock.
struct BudgetWorld : World {
  BudgetWorld() {
    reset_rate_budgets(clock);
    panel.set_time_source([c = clock] { return c->mono_now(); });
  }
  ~BudgetWorld() {
    clock->cancel_sleepers();
    reset_rate_budgets();
  }
  void set_servers(int n) {
    json servers = json::array();
    resources = json::object();
    for (int i = 0; i < n; ++i) {
      std::string id = "s" + std::to_string(i);
      servers.push_back(FakePanel::server(id, "Server " + std::to_string(i)));
      resources[id] = FakePanel::stats(i % 5 ? "running" : "offline", 10, 100, 1000);
    }
    panel.set("servers", servers);
    panel.set("resources", resources);
  }
  ApiClient client(Urgency urgency) {
    auto c = test::await_task(client_for_panel("p1")).value();
    c.urgency = urgency;
    return c;
  }
};

template <class T>
std::future<T> start(boost::asio::awaitable<T> task) {
  auto out = std::make_shared<std::promise<T>>();
  auto f = out->get_future();
  boost::asio::co_spawn(runtime(), std::move(task), [out](std::exception_ptr e, T v) {
    if (e)
      out->set_exception(e);
    else
      out->set_value(std::move(v));
  });
  return f;
}

// Waits (in real time, bounded) until the fake panel has answered everything it was sent and nothing has
// moved for a while: whatever still runs sleeps on the manual clock or waits for a lock.
void settle(World& w) {
  std::size_t seen = SIZE_MAX, sleeping = SIZE_MAX;
  int quiet = 0;
  for (int i = 0; i < 3000 && quiet < 3; ++i) {
    std::this_thread::sleep_for(15ms);
    auto log = w.panel.requests();
    bool answered = std::all_of(log.begin(), log.end(), [](const auto& r) { return r.answered != 0; });
    std::size_t s = w.clock->sleeping();
    quiet = answered && log.size() == seen && s == sleeping ? quiet + 1 : 0;
    seen = log.size();
    sleeping = s;
  }
}

TEST(RefreshBudget, A429IsWaitedOutOnTheLastFigures) {
  BudgetWorld w;
  ASSERT_TRUE(w.refresh(0s));
  w.panel.add_route({{"method", "GET"},
                     {"path", "/api/client"},
                     {"status", 429},
                     {"headers", {{"Retry-After", "30"}}},
                     {"times", 1}});
  auto during = w.refresh(0s);
  ASSERT_TRUE(during) << during.error();
  EXPECT_EQ(during->size(), 2u);
  EXPECT_FALSE(w.monitor->panel_errors.count("p1"));
  const std::size_t sent = w.panel.requests().size();

  // Until the panel's time has passed nothing reaches it: the monitor takes its snapshot, and a power
  // signal the user asked for answers the rate-limit message.
  w.clock->advance(29s);
  auto later = w.refresh(0s);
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

TEST(RefreshBudget, PollingKeepsToItsShareAndAskedRequestsUseTheRest) {
  BudgetWorld w;
  w.panel.set("rateLimit", {{"client", 10}});  // learned from the first answer: a share of 6
  ASSERT_TRUE(w.refresh(0s));
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_EQ(w.panel.requests().size(), 6u);

  auto third = start(refresh_panel(w.monitor, "p1", 0s));
  settle(w);
  EXPECT_EQ(third.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(w.panel.requests().size(), 6u);
  // The user's own request still goes out at once, within the panel's whole limit.
  EXPECT_TRUE(test::await_task(send_power_signal(w.client(Urgency::Asked), "a", "restart")));
  EXPECT_EQ(w.panel.requests().size(), 7u);

  w.clock->advance(60s);
  ASSERT_EQ(third.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(third.get());
  EXPECT_EQ(w.panel.requests().size(), 10u);
  EXPECT_EQ(w.panel.rate_refusals(), 0u);
}

// What the monitor loop and the page's polls make of a panel of `servers` over `minutes`: the requests at
// each instant (in the order the fake panel saw them), and the age of the own list at each page poll.
struct Traffic {
  std::vector<std::pair<MonoClock::duration, std::vector<std::string>>> steps;
  std::vector<MonoClock::duration> ages;
  std::size_t refusals = 0;
  std::uint32_t share = 0;
};

Traffic simulate(int servers, bool page, int minutes, std::uint32_t limit) {
  BudgetWorld w;
  w.set_servers(servers);
  w.panel.set("rateLimit", {{"client", limit}});
  MonoTime start_at = w.clock->mono_now();
  boost::asio::co_spawn(runtime(), monitor_loop(w.monitor), boost::asio::detached);
  std::future<Listed> overview, own, all;
  auto idle = [](std::future<Listed>& f) { return !f.valid() || f.wait_for(0s) == std::future_status::ready; };
  Traffic t;
  std::size_t seen = 0;
  MonoTime next_poll = start_at;
  const MonoTime end = start_at + std::chrono::minutes(minutes);
  for (;;) {
    MonoTime now = w.clock->mono_now();
    if (page && now >= next_poll) {
      // The page skips a poll while its previous one is under way.
      if (idle(overview)) overview = start(refresh_panel(w.monitor, "p1", 25s));
      if (idle(own)) {
        own = start(refresh_panel(w.monitor, "p1", 10s));
        if (auto snap = cached_servers(*w.monitor, "p1", MonoClock::duration::max())) {
          std::lock_guard lk(w.monitor->snapshots_mu);
          t.ages.push_back(now - w.monitor->snapshots.at("p1").fetched);
        }
      }
      if (idle(all)) all = start(list_all_servers(w.monitor, "p1", w.client(Urgency::Asked)));
      next_poll += 15s;
    }
    settle(w);
    auto log = w.panel.requests();
    std::vector<std::string> targets;
    for (std::size_t i = seen; i < log.size(); ++i) targets.push_back(log[i].target);
    std::sort(targets.begin(), targets.end());
    if (!targets.empty()) t.steps.emplace_back(now - start_at, std::move(targets));
    seen = log.size();
    MonoTime next = page ? next_poll : end;
    if (auto earliest = w.clock->wait_for_sleepers(1, 0ms)) next = std::min(next, *earliest);
    if (next >= end) break;
    w.clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(next - now, MonoClock::duration(1ms))));
  }
  t.refusals = w.panel.rate_refusals();
  t.share = rate_budget(w.panel.base_url(), ApiFamily::Client, FakePanel::kClientKey)->own_share();
  for (auto* f : {&overview, &own, &all})
    if (f->valid()) f->wait_for(0s);
  return t;
}

// The most requests in any 60-second span.
std::size_t busiest_minute(const Traffic& t) {
  std::size_t most = 0;
  for (std::size_t i = 0; i < t.steps.size(); ++i) {
    std::size_t n = 0;
    for (std::size_t j = i; j < t.steps.size() && t.steps[j].first - t.steps[i].first < 60s; ++j)
      n += t.steps[j].second.size();
    most = std::max(most, n);
  }
  return most;
}

TEST(RefreshBudget, EveryPanelSizeStaysWithinItsShare) {
  struct Case {
    int servers;
    bool page;
  } cases[] = {{20, false}, {20, true}, {200, false}, {200, true}, {1000, false}, {1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.servers << " servers, page " << c.page);
    Traffic t = simulate(c.servers, c.page, 5, 720);
    EXPECT_EQ(t.share, 432u);
    EXPECT_LE(busiest_minute(t), t.share);
    EXPECT_EQ(t.refusals, 0u);
    if (c.page) {
      ASSERT_FALSE(t.ages.empty());
    }
  }
}

TEST(RefreshBudget, APanelThatFitsSendsTheSameRequestsAsWithoutALimit) {
  for (bool page : {false, true}) {
    SCOPED_TRACE(page);
    Traffic limited = simulate(20, page, 3, 720);
    Traffic unlimited = simulate(20, page, 3, 1'000'000);
    EXPECT_EQ(limited.steps, unlimited.steps);
    EXPECT_EQ(limited.refusals, 0u);
    EXPECT_GT(limited.steps.size(), 3u);
  }
}

}  // namespace
