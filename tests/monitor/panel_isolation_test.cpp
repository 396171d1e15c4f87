// One panel's trouble must not hold up the others: refreshes of different panels run side by side, the
// callers waiting on a panel that never answers share its one failure, and a failure is answered again for
// a short while instead of being tried anew.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

#include "monitor/refresh.h"
#include "monitor/world.h"
#include "support/await.h"
#include "support/settle.h"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FakePanel;
using test::World;

namespace {

using Listed = Result<std::vector<ServerSummary>>;

// Panel "p2" of the world, served by `other`.
void add_other_panel(World& w, FakePanel& other) {
  auto panels = load_panels(w.dir.path).value();
  panels.push_back(PanelProfile{"p2", "Panel Two", other.base_url(), false});
  ASSERT_TRUE(save_panels(w.dir.path, panels));
  ASSERT_TRUE(store_key("p2", KeyKind::Client, FakePanel::kClientKey));
}

TEST(PanelIsolation, HealthyPanelStaysFreshBesideOneThatNeverAnswers) {
  World w;
  FakePanel dead;
  dead.add_route({{"method", "GET"}, {"path", "/api/client"}, {"hang", true}});
  add_other_panel(w, dead);
  ASSERT_TRUE(w.refresh(0s));

  // The monitor loop, the overview and a server list all ask for the silent panel at once.
  std::vector<std::future<Listed>> waiting;
  for (auto max_age : {MonoClock::duration(28s), MonoClock::duration(25s), MonoClock::duration(0s)})
    waiting.push_back(test::start_task(refresh_panel(w.monitor, "p2", max_age)));
  ASSERT_TRUE(test::wait_until([&] { return dead.requests().size() >= 1; }));

  // Meanwhile the healthy panel answers while the silent one still keeps its callers waiting (until the
  // request's own time limit), and its stop is noticed.
  w.set_state("a", "offline");
  w.clock->advance(30s);
  ASSERT_TRUE(w.refresh(0s));
  w.clock->advance(8s);
  ASSERT_TRUE(w.refresh(0s));
  for (auto& f : waiting) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(w.monitor->transitions.flagged.count("p1/a"));

  // The callers of the silent panel all get the one attempt's failure: nothing piled up behind it.
  std::optional<std::string> message;
  for (auto& f : waiting) {
    ASSERT_EQ(f.wait_for(test::kPatience), std::future_status::ready);
    Listed r = f.get();
    ASSERT_FALSE(r);
    if (!message) message = r.error();
    EXPECT_EQ(r.error(), *message);
  }
  EXPECT_EQ(*message, "Connexion impossible : error sending request");
  EXPECT_EQ(dead.requests().size(), 1u);
  // And the next poll is answered from that failure without a new attempt.
  auto again = test::await_task(refresh_panel(w.monitor, "p2", 10s));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), *message);
  EXPECT_EQ(dead.requests().size(), 1u);
}

TEST(PanelIsolation, FailureIsAnsweredAgainForAShortWhile) {
  World w;
  w.panel.add_route({{"method", "GET"}, {"path", "/api/client"}, {"status", 500}});
  struct Step {
    MonoClock::duration advance, max_age;
    std::size_t fetches;  // list requests made so far
  };
  const Step steps[] = {
      {0s, 10s, 1},   // fails, remembered
      {5s, 10s, 1},   // answered from memory
      {0s, 3s, 2},    // older than the caller's max age: tried again
      {0s, 0s, 3},    // a max age of zero always fetches
      {10s, 25s, 3},  // within the memory
      {1ms, 25s, 4},  // past it
  };
  for (const Step& s : steps) {
    w.clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(s.advance));
    auto r = w.refresh(s.max_age);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Le panel a répondu 500 Internal Server Error");
    EXPECT_EQ(w.list_fetches(), s.fetches);
  }
  // A success ends the memory at once.
  w.panel.load(FakePanel::default_script());
  w.panel.set("servers", json::array({FakePanel::server("a", "Alpha")}));
  w.clock->advance(1ms);
  auto before = w.list_fetches();
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_FALSE(w.monitor->failed_at.count("p1"));
  EXPECT_EQ(w.list_fetches(), before + 1);
}

}  // namespace
