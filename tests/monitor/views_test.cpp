/*
 * Checks how build_views turns a monitor's state into one view per panel profile, how the overview
 * and server lists serialize to JSON, and how sample_from_views sums a view into one history
 * sample. The first test fills a Monitor by hand and saves a layout that hides server "h" into a
 * temporary data directory. It then compares the result with that directory, without it, and with
 * no profiles. The second test pins the exact JSON text, key order included, and the third pins
 * the sample's sums.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "monitor/events.h"
#include "monitor/views.h"
#include "store/layout.h"
#include "store/panels.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Builds a summary whose name is derived from the identifier; CPU and memory default to zero, so a
// test gives them only where a sum depends on them.
ServerSummary srv(std::string id, std::string state, double cpu = 0, std::uint64_t mem = 0) {
  ServerSummary s;
  s.identifier = id;
  s.name = "Name " + id;
  s.node = "node";
  s.state = std::move(state);
  s.cpu_absolute = cpu;
  s.memory_bytes = mem;
  return s;
}

// An event for a panel at a time in seconds; the kind defaults to Stopped, and the Started and
// Alert events built with it below are expected not to count as stops.
Event stop_event(std::string panel, std::uint64_t at, EventKind kind = EventKind::Stopped) {
  Event e;
  e.panel_id = std::move(panel);
  e.at = at;
  e.kind = kind;
  return e;
}

constexpr std::uint64_t kViewsNow = 1'800'000'000;

TEST(Views, PanelsCarryVisibleServersCountsErrorsAgesAndStops) {
  test::TempDir dir;
  Layout layout;
  layout.hidden = {"h"};
  ASSERT_TRUE(save_layout_file(dir.path, "p1", layout));
  auto clock = std::make_shared<test::ManualClock>(kViewsNow);
  Monitor m;
  m.clock = clock;
  m.snapshots["p1"] = PanelSnapshot{"old name",
                                    {srv("a", "running"), srv("h", "running"), srv("b", "offline")},
                                    clock->mono_now() - 61900ms};
  // A snapshot whose panel has no profile: it yields no panel view, yet its flagged server
  // "gone/x" still appears among the alerts.
  m.snapshots["gone"] = PanelSnapshot{"gone", {srv("x", "running")}, clock->mono_now()};
  m.watch_entries["p1/a"] = WatchEntry{true, 4, 10};
  m.watch_entries["p1/h"] = WatchEntry{true, 9, 10};  // hidden: left out
  m.panel_errors["p2"] = "Connexion impossible : délai";
  m.transitions.flagged = {"p2/z", "gone/x", "p1/b"};
  // Stop counts by age: now - 604800 still falls within seven days while now - 604801 does not, so
  // p1 counts two stops (604800 and 86400 seconds back) and p2 one; the Started and Alert events
  // at now count as no stop.
  for (Event e :
       {stop_event("p1", kViewsNow - 604800), stop_event("p1", kViewsNow - 604801),
        stop_event("p1", kViewsNow - 86400), stop_event("p2", kViewsNow - 86401),
        stop_event("p1", kViewsNow, EventKind::Started), stop_event("p1", kViewsNow, EventKind::Alert)})
    m.event_log.entries.push_back(e);
  m.home_history.push_back(Sample{kViewsNow - 30, 1, 2, 3, 4, 5});

  std::vector<PanelProfile> profiles = {{"p1", "Panel One", "https://one.example", true},
                                        {"p2", "Panel Two", "https://two.example", false}};
  MonitorViews v = build_views(m, profiles, dir.path);
  ASSERT_EQ(v.panels.size(), 2u);
  const PanelView& p1 = v.panels[0];
  EXPECT_EQ(p1.name, "Panel One");
  ASSERT_EQ(p1.servers.size(), 2u);
  EXPECT_EQ(p1.servers[0].identifier, "a");
  EXPECT_EQ(p1.servers[1].identifier, "b");
  ASSERT_EQ(p1.players.size(), 1u);
  EXPECT_EQ(p1.players.at("a"), std::make_pair(4u, 10u));
  // The snapshot is 61900 ms old and the age is 61, so the seconds are truncated, not rounded.
  EXPECT_EQ(p1.age_secs, 61u);
  EXPECT_FALSE(p1.error);
  EXPECT_EQ(p1.stops7d, 2u);
  const PanelView& p2 = v.panels[1];
  EXPECT_TRUE(p2.servers.empty());
  // p2 has an error but no snapshot, so it has no servers and no age.
  EXPECT_FALSE(p2.age_secs);
  EXPECT_EQ(p2.error, "Connexion impossible : délai");
  EXPECT_EQ(p2.stops7d, 1u);
  // The alerts come back sorted and include the server of the panel that has no profile.
  EXPECT_EQ(v.alerts, (std::vector<std::string>{"gone/x", "p1/b", "p2/z"}));
  // Only the stop 86400 seconds back falls within the day; the one 86401 seconds back does not.
  EXPECT_EQ(v.stops24h, 1u);
  ASSERT_EQ(v.history.size(), 1u);

  // Without a data directory nothing is hidden.
  EXPECT_EQ(build_views(m, profiles, std::nullopt).panels[0].servers.size(), 3u);
  // With no profile: no panels, the rest still there.
  MonitorViews none = build_views(m, {}, dir.path);
  EXPECT_TRUE(none.panels.empty());
  EXPECT_EQ(none.alerts.size(), 3u);
  EXPECT_EQ(none.stops24h, 1u);
}

TEST(Views, OverviewAndServerViewJson) {
  // The NaN CPU reading is expected to come out as null, as is the address that was never set,
  // while a zero disk limit stays 0.
  ServerSummary s = srv("abc", "running", std::nan(""), 7);
  s.allocations = {{"10.0.0.5", 27015, true}, {"play.example", 27016, false}};
  s.description = "desc";
  s.cpu_limit = 200;
  s.memory_limit_mb = 1024;
  s.disk_bytes = 9;
  s.disk_limit_mb = 0;
  std::string out;
  server_view_json({s}, out);
  EXPECT_EQ(
      out,
      R"([{"allocations":[{"host":"10.0.0.5","port":27015,"isDefault":true},)"
      R"({"host":"play.example","port":27016,"isDefault":false}],"identifier":"abc","name":"Name abc",)"
      R"("node":"node","description":"desc","address":null,"state":"running","cpuAbsolute":null,"cpuLimit":200,)"
      R"("memoryBytes":7,"memoryLimitMb":1024,"diskBytes":9,"diskLimitMb":0}])");
  out.clear();
  server_view_json({}, out);
  EXPECT_EQ(out, "[]");

  MonitorViews v;
  PanelView p;
  p.panel_id = "p";
  p.name = "P";
  p.base_url = "https://p";
  p.players["x"] = {1, 2};
  p.stops7d = 3;
  v.panels.push_back(p);
  v.alerts = {"p/x"};
  v.stops24h = 4;
  EXPECT_EQ(
      overview_json(v),
      R"({"panels":[{"panelId":"p","name":"P","baseUrl":"https://p","hasAdmin":false,"servers":[],)"
      R"("players":{"x":{"online":1,"max":2}},"error":null,"ageSecs":null,"stops7d":3}],"alerts":["p/x"],)"
      R"("history":[],"stops24h":4})");
}

TEST(Views, SampleCountsRunningServersAndPlayers) {
  MonitorViews v;
  PanelView a, b;
  a.servers = {srv("1", "running", 50, 100), srv("2", "starting", 70, 1000), srv("3", "stopping", 1, 1)};
  a.players["1"] = {3, 10};
  b.servers = {srv("4", "running", 25.5, 11), srv("5", "offline")};
  b.players["4"] = {2, 10};
  v.panels = {a, b};
  // CPU 50 + 25.5 = 75.5 and memory 100 + 11 = 111 come only from the two running servers; the
  // starting and stopping ones add nothing to either sum.
  EXPECT_EQ(sample_from_views(v, 77), (Sample{77, 2, 5, 75.5, 111, 5}));
  // An empty view gives zero for everything except the time.
  EXPECT_EQ(sample_from_views(MonitorViews{}, 1), (Sample{1, 0, 0, 0, 0, 0}));
}

}  // namespace
