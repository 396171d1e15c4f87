/*
 * Tests refresh_panel and the monitor loop against a fake panel inside a World whose manual clock
 * moves only when a test advances it. The areas covered are reuse of a snapshot by max age,
 * merging of concurrent refreshes of one panel, and recording errors. They also include confirming
 * an unexpected stop before logging and notifying it, purging a removed panel's state, and the
 * pacing of loop passes. World::refresh calls refresh_panel for the default panel p1, and
 * list_fetches counts the list requests the fake panel received. wait_for_sleepers reports when
 * the loop will next wake, which is how the tests see the loop's pace.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>

#include "monitor/comparison.h"
#include "monitor/events.h"
#include "monitor/files.h"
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

TEST(Refresh, SnapshotReusedWhileYoungEnough) {
  World w;
  ASSERT_TRUE(w.refresh(10s));
  EXPECT_EQ(w.list_fetches(), 1u);
  w.clock->advance(10s);
  ASSERT_TRUE(w.refresh(10s));  // exactly 10 s old: reused
  EXPECT_EQ(w.list_fetches(), 1u);
  // One millisecond past the max age is enough to force a new fetch.
  w.clock->advance(1ms);
  ASSERT_TRUE(w.refresh(10s));
  EXPECT_EQ(w.list_fetches(), 2u);
  ASSERT_TRUE(w.refresh(0s));  // a max age of zero always fetches
  EXPECT_EQ(w.list_fetches(), 3u);
  auto servers = w.refresh(0s);
  ASSERT_TRUE(servers);
  ASSERT_EQ(servers->size(), 2u);
  EXPECT_EQ((*servers)[0].state, "running");
}

TEST(Refresh, ConcurrentRefreshesOfOnePanelFetchOnce) {
  World w;
  // Holding the resources request of server a keeps the first refresh stuck in the middle of its
  // reading.
  w.panel.hold("/api/client/servers/a/resources");
  // The second refresh comes while the first one's reading is under way.
  auto first = test::start_task(refresh_panel(w.monitor, "p1", 10s));
  ASSERT_TRUE(test::wait_until([&] { return w.panel.holding() == 1; }));
  auto second = test::start_task(refresh_panel(w.monitor, "p1", 10s));
  ASSERT_TRUE(test::settle_beside(1));
  // The second refresh is still waiting, which means it joined the first one's reading rather than
  // starting its own. The single list fetch checked afterwards confirms this.
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  w.panel.release();
  ASSERT_EQ(first.wait_for(test::kPatience), std::future_status::ready);
  ASSERT_EQ(second.wait_for(test::kPatience), std::future_status::ready);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(w.list_fetches(), 1u);
  EXPECT_EQ(a->size(), b->size());
}

TEST(Refresh, FailureKeepsTheSnapshotAndSetsTheError) {
  World w;
  ASSERT_TRUE(w.refresh(0s));
  // A single 500 answer. The next request gets the normal response again.
  w.panel.add_route({{"method", "GET"}, {"path", "/api/client"}, {"status", 500}, {"times", 1}});
  auto failed = w.refresh(0s);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(w.monitor->panel_errors.at("p1"), failed.error());
  // The snapshot from the earlier success is still served when a caller accepts an hour-old age.
  ASSERT_TRUE(cached_servers(*w.monitor, "p1", 1h));
  EXPECT_EQ(cached_servers(*w.monitor, "p1", 1h)->size(), 2u);
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_FALSE(w.monitor->panel_errors.count("p1"));

  // An unknown panel id is recorded in panel_errors under that id, just like a failed fetch.
  auto unknown = w.refresh(0s, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Panel inconnu");
  EXPECT_EQ(w.monitor->panel_errors.at("nope"), "Panel inconnu");
}

TEST(Refresh, UnexpectedStopIsLoggedFlaggedAndNotified) {
  World w;
  ASSERT_TRUE(w.refresh(0s));
  w.set_state("a", "offline");
  w.set_state("b", "running");  // started from outside
  w.clock->advance(30s);
  // The first refresh that sees a offline only marks the stop as suspect. Nothing is logged for it
  // yet.
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_TRUE(w.monitor->transitions.suspect.count("p1/a"));
  w.clock->advance(8s);
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_TRUE(w.monitor->transitions.flagged.count("p1/a"));
  ASSERT_EQ(w.monitor->event_log.entries.size(), 2u);
  // The external start of b is logged as soon as it is seen, at 1'800'000'000 + 30. The stop of a
  // is logged only when it is confirmed 8 s later, at +38.
  EXPECT_EQ(event_json(w.monitor->event_log.entries[0]),
            R"({"at":1800000030,"panelId":"p1","panelName":"Panel One","identifier":"b","serverName":"Beta",)"
            R"("kind":"started"})");
  EXPECT_EQ(w.monitor->event_log.entries[1].kind, EventKind::Stopped);
  EXPECT_EQ(w.monitor->event_log.entries[1].at, 1'800'000'038u);
  EXPECT_TRUE(std::filesystem::exists(w.dir.path / "events.json"));
  auto shown = w.notifier->all();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], std::make_pair(std::string("▶ Beta est démarré"), std::string("Panel One")));
  EXPECT_EQ(shown[1],
            std::make_pair(std::string("⚠ Alpha s'est arrêté"), std::string("Panel One · arrêt inattendu")));
}

TEST(Refresh, MutedServersAndSettingsOnlySilenceTheDesktop) {
  World w;
  Settings s;
  s.notify_started = false;
  s.muted = {"p1/a"};
  store_settings(*w.monitor, s);
  ASSERT_TRUE(w.refresh(0s));
  w.set_state("a", "offline");
  w.set_state("b", "running");
  w.clock->advance(30s);
  ASSERT_TRUE(w.refresh(0s));
  w.clock->advance(10s);
  ASSERT_TRUE(w.refresh(0s));
  // Both events are still logged and a is still flagged. Muting and notify_started=false only stop
  // the desktop notifications.
  EXPECT_EQ(w.monitor->event_log.entries.size(), 2u);
  EXPECT_TRUE(w.monitor->transitions.flagged.count("p1/a"));
  EXPECT_TRUE(w.notifier->all().empty());
}

TEST(Refresh, RemovedWhileFetchingStaysRemoved) {
  World w;
  w.panel.hold("/api/client/servers/a/resources");
  auto done = test::start_task(refresh_panel(w.monitor, "p1", 0s));
  // The panel goes while its reading is under way.
  ASSERT_TRUE(test::wait_until([&] { return w.panel.holding() == 1; }));
  // The panel is purged while its fetch is held. After release, the refresh still reports success
  // but stores neither its snapshot nor any transition state.
  purge_panel(*w.monitor, "p1");
  w.panel.release();
  ASSERT_EQ(done.wait_for(test::kPatience), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_FALSE(w.monitor->snapshots.count("p1"));
  EXPECT_TRUE(w.monitor->transitions.last_state.empty());
}

TEST(Refresh, PurgeForgetsOnlyThatPanel) {
  World w;
  Monitor& m = *w.monitor;
  // Using p1/a beside p10/a checks that purging p1 matches the panel id exactly and not as a
  // string prefix.
  for (auto key : {"p1/a", "p10/a"}) {
    m.transitions.last_state[key] = "running";
    m.transitions.suspect[key] = w.clock->mono_now();
    m.transitions.pending_actions[key] = w.clock->mono_now();
    m.transitions.flagged.insert(key);
    m.rule_states[std::string("r1|") + key] = RuleState{};
    m.players_history.buckets[key].push_back(Bucket{3600, 1, 1, 1, 1});
  }
  m.snapshots["p1"] = PanelSnapshot{};
  m.snapshots["p10"] = PanelSnapshot{};
  m.panel_errors["p1"] = "x";
  m.panel_errors["p10"] = "x";
  auto events_file = w.dir.path / "events.json";
  Event e;
  e.panel_id = "p10";
  log_event(m, e);
  // The file is removed after p10's event is logged, so it only reappears if a purge rewrites it.
  std::filesystem::remove(events_file);

  purge_panel(m, "p1");  // no event of p1: events.json is not written
  EXPECT_FALSE(std::filesystem::exists(events_file));
  EXPECT_TRUE(m.players_history.changed);
  for (auto* t : {&m.transitions.last_state}) EXPECT_EQ(t->count("p1/a"), 0u);
  EXPECT_FALSE(m.transitions.suspect.count("p1/a"));
  EXPECT_FALSE(m.transitions.pending_actions.count("p1/a"));
  EXPECT_FALSE(m.transitions.flagged.count("p1/a"));
  EXPECT_FALSE(m.rule_states.count("r1|p1/a"));
  EXPECT_FALSE(m.players_history.buckets.count("p1/a"));
  EXPECT_FALSE(m.snapshots.count("p1"));
  EXPECT_FALSE(m.panel_errors.count("p1"));
  EXPECT_TRUE(m.transitions.last_state.count("p10/a"));
  EXPECT_TRUE(m.transitions.suspect.count("p10/a"));
  EXPECT_TRUE(m.transitions.pending_actions.count("p10/a"));
  EXPECT_TRUE(m.transitions.flagged.count("p10/a"));
  EXPECT_TRUE(m.rule_states.count("r1|p10/a"));
  EXPECT_TRUE(m.players_history.buckets.count("p10/a"));
  EXPECT_TRUE(m.snapshots.count("p10"));

  purge_panel(m, "p10");
  // Purging p10 drops its one logged event, so events.json is rewritten as an empty array.
  EXPECT_TRUE(m.event_log.entries.empty());
  EXPECT_EQ(read_small_file(events_file).value_or(""), "[]");
}

TEST(MonitorLoop, PassesFollowTheirPeriodsAndPurgeRemovedPanels) {
  World w;
  start_monitor_loop(w.monitor);
  MonoTime start = w.clock->mono_now();
  // The first pass comes 3 s after the loop starts.
  EXPECT_EQ(w.clock->wait_for_sleepers(), start + 3s);
  w.clock->advance(3s);
  // After the pass (which takes no time on this clock), the next one is 30 seconds away.
  auto next = w.clock->wait_for_sleepers();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, start + 33s);
  EXPECT_EQ(w.list_fetches(), 1u);
  EXPECT_EQ(w.monitor->home_history.size(), 1u);
  // The pass also takes a home sample: only a is running, so online is 1 and total is 2.
  EXPECT_EQ(w.monitor->home_history[0].online, 1u);
  EXPECT_EQ(w.monitor->home_history[0].total, 2u);

  // The page asks for a fresh list and sees the stop: a suspicion, so the pass after next comes 10 seconds
  // after its predecessor; the next pass reuses the snapshot, younger than 28 s.
  w.set_state("a", "offline");
  w.clock->advance(20s);
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_EQ(w.list_fetches(), 2u);
  w.clock->advance(10s);
  next = w.clock->wait_for_sleepers();
  EXPECT_EQ(w.list_fetches(), 2u);
  // At start+33 the pass reuses the snapshot taken by the page at start+23, which is 10 s old.
  // Because a stop is suspected, the next pass is 10 s later, at start+43, instead of 30 s.
  EXPECT_EQ(*next, start + 43s);
  w.clock->advance(10s);
  next = w.clock->wait_for_sleepers();
  EXPECT_EQ(w.list_fetches(), 3u);  // 20 s old: older than the fast pace's 8 s
  EXPECT_EQ(*next, start + 73s);    // confirmed: back to 30 s
  EXPECT_TRUE(w.monitor->transitions.flagged.count("p1/a"));

  // A panel removed from panels.json is purged by the next pass.
  ASSERT_TRUE(save_panels(w.dir.path, {}));
  // The pass at start+103 finds p1 missing from panels.json. It purges the snapshot and the logged
  // events without fetching anything.
  w.clock->advance(30s);
  w.clock->wait_for_sleepers();
  EXPECT_FALSE(w.monitor->snapshots.count("p1"));
  EXPECT_TRUE(w.monitor->event_log.entries.empty());
  EXPECT_EQ(w.list_fetches(), 3u);
}

TEST(MonitorLoop, UnreadablePanelListRefreshesAndPurgesNothing) {
  World w;
  ASSERT_TRUE(w.refresh(0s));
  Event e;
  e.panel_id = "p1";
  log_event(*w.monitor, e);
  std::ofstream(w.dir.path / "panels.json") << "{not json";
  // With panels.json unreadable, the pass returns the period it was given. It refreshes nothing
  // and purges nothing.
  auto period = test::await_task(monitor_pass(w.monitor, 30s));
  EXPECT_EQ(period, MonoClock::duration(30s));
  EXPECT_EQ(w.list_fetches(), 1u);
  EXPECT_TRUE(w.monitor->snapshots.count("p1"));
  EXPECT_EQ(w.monitor->event_log.entries.size(), 1u);
  EXPECT_EQ(w.monitor->home_history.size(), 1u);  // the sample is still taken
  EXPECT_EQ(w.monitor->home_history[0].total, 0u);
}

// A manual clock whose wall time can be made to fail once, as anything inside a pass may (no memory, no
// thread to be had).
class FailingClock : public test::ManualClock {
 public:
  using ManualClock::ManualClock;
  std::chrono::system_clock::time_point wall_now() override {
    // exchange(false) clears the flag as it reads it, so only one call throws after each time
    // fail_next is set.
    if (fail_next.exchange(false)) throw std::bad_alloc();
    return ManualClock::wall_now();
  }
  std::atomic<bool> fail_next{false};
};

TEST(MonitorLoop, AFailedPassIsToldAndTheWatchGoesOn) {
  World w;
  auto clock = std::make_shared<FailingClock>(1'800'000'000);
  w.clock = clock;
  w.monitor->clock = clock;
  start_monitor_loop(w.monitor);
  MonoTime start = clock->mono_now();
  ASSERT_EQ(clock->wait_for_sleepers(), start + 3s);

  testing::internal::CaptureStderr();
  clock->fail_next = true;
  clock->advance(3s);
  auto next = clock->wait_for_sleepers(1);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(next) << "the loop ended with the failed pass";
  EXPECT_EQ(*next, start + 33s);
  // The failed pass is reported on stderr with the exception's what() text. The loop still
  // schedules its next pass 30 s later.
  EXPECT_EQ(err, "vorn: passe de surveillance interrompue : std::bad_alloc\n");
  // The pass stopped before it took its home sample.
  EXPECT_TRUE(w.monitor->home_history.empty());

  // The next pass runs whole.
  clock->advance(30s);
  // The following pass completes and records the sample.
  ASSERT_TRUE(clock->wait_for_sleepers());
  EXPECT_EQ(w.monitor->home_history.size(), 1u);
}

}  // namespace
