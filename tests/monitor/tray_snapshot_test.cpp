#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/tray_snapshot.h"

using namespace vorn;

namespace {

ServerSummary srv(std::string id) {
  ServerSummary s;
  s.identifier = std::move(id);
  s.state = "running";
  return s;
}

TEST(TraySnapshot, PanelsSortedByLowerCaseNameWithTheirCounts) {
  Monitor m;
  m.snapshots["b"] = PanelSnapshot{"beta", {srv("x")}, {}};
  m.snapshots["a"] = PanelSnapshot{"Alpha", {srv("x"), srv("y"), srv("z")}, {}};
  m.snapshots["a2"] = PanelSnapshot{"alpha2", {}, {}};
  // "Éclair" lowers to "éclair", which sorts after every ASCII name; "ΣΑΣ" after it.
  m.snapshots["e"] = PanelSnapshot{"ÉCLAIR", {}, {}};
  m.snapshots["s"] = PanelSnapshot{"ΣΑΣ", {}, {}};
  m.watch_entries["a/x"] = WatchEntry{true, 3, 20};
  m.watch_entries["a/y"] = WatchEntry{false, 9, 9};  // no count
  m.watch_entries["b/y"] = WatchEntry{true, 1, 1};   // not a listed server of b
  m.watch_entries["a2/x"] = WatchEntry{true, 1, 1};  // a2 lists no such server

  auto panels = tray_snapshot(m);
  std::vector<std::string> names;
  for (auto& p : panels) names.push_back(p.panel_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta", "ÉCLAIR", "ΣΑΣ"}));
  ASSERT_EQ(panels[0].panel_id, "a");
  ASSERT_EQ(panels[0].servers.size(), 3u);
  EXPECT_EQ(panels[0].servers[2].identifier, "z");
  ASSERT_EQ(panels[0].players.size(), 1u);
  EXPECT_EQ(panels[0].players.at("x"), std::make_pair(3u, 20u));
  EXPECT_TRUE(panels[1].players.empty());
  EXPECT_TRUE(panels[2].players.empty());
}

TEST(TraySnapshot, UnicodeLowerUsesTheFullMapping) {
  Monitor m;
  // U+0130 lowers to "i" and a combining dot: it sorts after "i" alone and before "j".
  m.snapshots["1"] = PanelSnapshot{"J", {}, {}};
  m.snapshots["2"] = PanelSnapshot{"\xC4\xB0", {}, {}};
  m.snapshots["3"] = PanelSnapshot{"i", {}, {}};
  auto panels = tray_snapshot(m);
  ASSERT_EQ(panels.size(), 3u);
  EXPECT_EQ(panels[0].panel_id, "3");
  EXPECT_EQ(panels[1].panel_id, "2");
  EXPECT_EQ(panels[2].panel_id, "1");
}

}  // namespace
