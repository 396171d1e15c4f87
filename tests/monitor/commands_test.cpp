/*
 * Tests for the app's commands, each sent through test::call with JSON arguments on a World
 * fixture that holds a fake panel, a manual clock and the shared monitor. Each test reads the
 * answer's text or JSON value, then checks what the command left behind: fetch counts and requests
 * on the fake panel, snapshots, pending actions and the event log. Within a test the order of
 * steps matters, because the clock advances between calls decide whether a command reuses a
 * snapshot or reads the panel again.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "monitor/world.h"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FakePanel;
using test::World;

namespace {

// Two panels give two list fetches on the first call, and "ageSecs" is 0 because the clock has not
// moved yet.
TEST(Commands, OverviewRefreshesThroughTheMonitor) {
  World w;
  w.add_panel("p2", "Panel Two");
  auto r = test::call(w.app, "overview");
  ASSERT_TRUE(r.ok) << r.text;
  json v = r.value();
  ASSERT_EQ(v["panels"].size(), 2u);
  EXPECT_EQ(v["panels"][0]["panelId"], "p1");
  EXPECT_EQ(v["panels"][0]["servers"].size(), 2u);
  EXPECT_EQ(v["panels"][0]["ageSecs"], 0);
  EXPECT_EQ(v["alerts"], json::array());
  EXPECT_EQ(v["stops24h"], 0);
  EXPECT_EQ(w.list_fetches(), 2u);

  // Not fresh: snapshots up to 25 s old are reused; fresh: up to 5 s.
  w.clock->advance(6s);
  // A null "fresh" counts as not fresh: at 6 s the snapshots are under the 25 s limit, so the
  // fetch count stays at 2.
  ASSERT_TRUE(test::call(w.app, "overview", {{"fresh", nullptr}}).ok);
  EXPECT_EQ(w.list_fetches(), 2u);
  // Asked fresh, 6 s is over the 5 s limit, so both panels are read again: 2 + 2 = 4.
  ASSERT_TRUE(test::call(w.app, "overview", {{"fresh", true}}).ok);
  EXPECT_EQ(w.list_fetches(), 4u);

  // A lone "[" makes panels.json unparseable; rfind(prefix, 0) == 0 checks that the error text
  // starts with the prefix.
  std::ofstream(w.dir.path / "panels.json") << "[";
  r = test::call(w.app, "overview");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value().get<std::string>().rfind("panels.json illisible : ", 0), 0u) << r.text;
}

TEST(Commands, ListServersFromTheMonitorOrStraightFromThePanel) {
  World w;
  auto r = test::call(w.app, "list_servers", {{"panelId", "p1"}});
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0]["identifier"], "a");
  EXPECT_EQ(r.value()[0]["state"], "running");
  // The own scope feeds the monitor: the first call reads the panel once.
  EXPECT_EQ(w.list_fetches(), 1u);
  ASSERT_TRUE(test::call(w.app, "list_servers", {{"panelId", "p1"}, {"scope", "own"}}).ok);
  EXPECT_EQ(w.list_fetches(), 1u);  // reused: at most 10 s old
  // "fresh" forces a new read even though the snapshot is younger than 10 s.
  ASSERT_TRUE(test::call(w.app, "list_servers", {{"panelId", "p1"}, {"fresh", true}}).ok);
  EXPECT_EQ(w.list_fetches(), 2u);

  // Scope "all" never touches the monitor, whatever it finds.
  w.set_state("a", "offline");
  w.panel.set("allServers", json::array({FakePanel::server("a", "Alpha"), FakePanel::server("z", "Zed")}));
  w.resources["z"] = FakePanel::stats("running");
  w.panel.set("resources", w.resources);
  r = test::call(w.app, "list_servers", {{"panelId", "p1"}, {"scope", "all"}, {"fresh", true}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value().size(), 2u);
  // The snapshot still lists "a" and "b": neither the "z" server nor "a" going offline reached the
  // monitor, and no stop is suspected.
  EXPECT_EQ(w.monitor->snapshots.at("p1").servers.size(), 2u);
  EXPECT_EQ(w.monitor->snapshots.at("p1").servers[1].identifier, "b");
  EXPECT_TRUE(w.monitor->transitions.suspect.empty());
  // The all-scope read is sent with the "type=admin-all" query.
  EXPECT_EQ(w.panel.requests_ending("/api/client").back().query.find("type=admin-all") != std::string::npos,
            true);

  // In the own scope the unknown panel's message is also stored in panel_errors under that id.
  r = test::call(w.app, "list_servers", {{"panelId", "nope"}});
  EXPECT_EQ(r.value(), "Panel inconnu");
  EXPECT_EQ(w.monitor->panel_errors.at("nope"), "Panel inconnu");
  r = test::call(w.app, "list_servers", {{"panelId", "nope"}, {"scope", "all"}});
  EXPECT_EQ(r.value(), "Panel inconnu");
  // "fresh" must be a boolean; a string is refused.
  r = test::call(w.app, "list_servers", {{"panelId", "p1"}, {"fresh", "yes"}});
  EXPECT_FALSE(r.ok);
}

TEST(Commands, PowerActionNotesOnlyWhatReachesThePanel) {
  World w;
  // The first refresh stores the snapshot that later names server "a" as "Alpha" in the action
  // event.
  ASSERT_TRUE(w.refresh(0s));
  struct Case {
    json args;
    std::string answer;  // JSON text
    bool noted;          // an "action" event and a pending action remain
    bool pending;
  } cases[] = {
      {{{"panelId", "p1"}, {"identifier", "a"}, {"signal", "explode"}}, R"("Action inconnue")", false, false},
      {{{"panelId", "p1"}, {"identifier", "a/b"}, {"signal", "stop"}},
       R"("Identifiant de serveur invalide")",
       false,
       false},
      {{{"panelId", "zz"}, {"identifier", "a"}, {"signal", "stop"}}, R"("Panel inconnu")", false, false},
      // The panel does not know the server: refused, the note is taken back but the request stays logged.
      {{{"panelId", "p1"}, {"identifier", "ghost"}, {"signal", "stop"}}, "", true, false},
      {{{"panelId", "p1"}, {"identifier", "a"}, {"signal", "stop"}}, "null", true, true},
  };
  // For each case the test counts events before the call, so only the event this call adds is
  // checked; the pending-action key is always built under "p1", whatever panel the case names.
  for (const Case& c : cases) {
    std::size_t events = w.monitor->event_log.entries.size();
    auto r = test::call(w.app, "power_action", c.args);
    if (!c.answer.empty()) {
      EXPECT_EQ(r.text, c.answer) << c.args.dump();
    }
    // Only the accepted stop answers JSON null. The "ghost" case has an empty answer, so its text
    // goes unchecked but it must still fail.
    EXPECT_EQ(r.ok, c.answer == "null") << c.args.dump();
    EXPECT_EQ(w.monitor->event_log.entries.size(), events + (c.noted ? 1 : 0)) << c.args.dump();
    std::string key = "p1/" + c.args["identifier"].get<std::string>();
    EXPECT_EQ(w.monitor->transitions.pending_actions.count(key), c.pending ? 1u : 0u) << c.args.dump();
  }
  const Event& last = w.monitor->event_log.entries.back();
  EXPECT_EQ(last.kind, EventKind::Action);
  EXPECT_EQ(last.detail, "stop");
  EXPECT_EQ(last.server_name, "Alpha");
  // Two power requests reached the panel: the refused "ghost" one and the accepted stop of "a".
  EXPECT_EQ(w.panel.requests_ending("/power").size(), 2u);

  // The requested stop is not reported.
  w.set_state("a", "offline");
  // Two refreshes 30 s apart would confirm an offline server as a stop, but the pending stop noted
  // above keeps it unflagged and unannounced.
  w.clock->advance(30s);
  ASSERT_TRUE(w.refresh(0s));
  w.clock->advance(30s);
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_TRUE(w.monitor->transitions.flagged.empty());
  EXPECT_TRUE(w.notifier->all().empty());
}

TEST(Commands, RecentEventsReadsItsArguments) {
  World w;
  // Odd timestamps go to "p1" and even ones to "p2", 20 events each.
  for (std::uint64_t i = 0; i < 40; ++i) {
    Event e;
    e.at = i;
    e.panel_id = i % 2 ? "p1" : "p2";
    log_event(*w.monitor, e);
  }
  struct Case {
    json args;
    bool ok;
    std::size_t count;
  } cases[] = {
      {json::object(), true, 30},
      {{{"limit", nullptr}, {"panelId", nullptr}}, true, 30},
      {{{"limit", 0}}, true, 0},
      {{{"limit", 10000}}, true, 40},
      {{{"panelId", "p1"}, {"limit", 5}}, true, 5},
      {{{"limit", -1}}, false, 0},
      {{{"limit", 2.5}}, false, 0},
      {{{"panelId", 3}}, false, 0},
  };
  for (const Case& c : cases) {
    auto r = test::call(w.app, "recent_events", c.args);
    EXPECT_EQ(r.ok, c.ok) << c.args.dump() << r.text;
    if (c.ok) {
      EXPECT_EQ(r.value().size(), c.count) << c.args.dump();
    }
  }
  // Newest first within "p1": at 39, then 37. An empty detail is left out of the JSON, and a
  // default Event serializes as kind "action".
  auto r = test::call(w.app, "recent_events", {{"panelId", "p1"}, {"limit", 2}});
  EXPECT_EQ(r.text,
            R"([{"at":39,"panelId":"p1","panelName":"","identifier":"","serverName":"","kind":"action"},)"
            R"({"at":37,"panelId":"p1","panelName":"","identifier":"","serverName":"","kind":"action"}])");
}

}  // namespace

namespace {

TEST(Commands, RemovingAPanelPurgesItsMonitorState) {
  World w;
  ASSERT_TRUE(w.refresh(0s));
  // The refresh filled last_state and this note adds an event and a pending action; removing the
  // panel must clear all three along with the snapshot.
  note_intended_action(*w.monitor, "p1", "a", "stop");
  auto r = test::call(w.app, "remove_panel", {{"panelId", "p1"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(w.monitor->snapshots.count("p1"));
  EXPECT_TRUE(w.monitor->event_log.entries.empty());
  EXPECT_TRUE(w.monitor->transitions.pending_actions.empty());
  EXPECT_TRUE(w.monitor->transitions.last_state.empty());
}

}  // namespace
