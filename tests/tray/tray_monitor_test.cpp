// The tray against the monitor: refreshes after panel fetches, hidden servers, the badge of unexpected
// stops, and the power items.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tray.h"
#include "monitor/tray_snapshot.h"
#include "monitor/world.h"
#include "support/fake_desktop.h"
#include "support/settle.h"

using namespace vorn;
using namespace vorn::test;
using namespace std::chrono_literals;

namespace {

// Both the icon handed to the tray and the images the checks expect come from this function, so a
// later icon compares equal to it exactly when the tray shows the plain picture with no badge.
TrayImage window_icon() {
  return TrayImage{std::vector<std::uint8_t>(32 * 32 * 4, 0x20), 32, 32};
}

// World fixture built on a DesktopApp so that a tray can exist. The window icon is set before
// create_tray because the tray takes its base image from it at creation.
struct TrayWorld : World {
  TrayWorld() : World(std::make_shared<DesktopApp>()) {
    desktop_app().desk.tray.window_icon = window_icon();
    EXPECT_TRUE(create_tray(*app));
  }
  DesktopApp& desktop_app() { return static_cast<DesktopApp&>(*app); }
  FakeTrayIcon& icon() { return *desktop_app().desk.tray.icon; }
  // Reads the fake icon's recorded history under its mutex and returns a default value when
  // nothing was recorded yet, so a check fails on comparison instead of on an empty vector.
  TrayMenu last_menu() {
    std::lock_guard lk(icon().mu);
    return icon().menus.empty() ? TrayMenu{} : icon().menus.back();
  }
  std::string last_tooltip() {
    std::lock_guard lk(icon().mu);
    return icon().tooltips.empty() ? "" : icon().tooltips.back();
  }
  TrayImage last_icon() {
    std::lock_guard lk(icon().mu);
    return icon().icons.empty() ? TrayImage{} : icon().icons.back();
  }
  // Confirms an unexpected stop of server "a".
  void crash_a() {
    set_state("a", "offline");
    // The offline state is seen by two refreshes, each after 30 seconds on the manual clock.
    // FollowsEachPanelFetch expects exactly one flagged stop after this sequence.
    clock->advance(30s);
    // ASSERT inside a void helper only returns from crash_a, so a failure here does not stop the
    // calling test.
    ASSERT_TRUE(refresh(0s));
    clock->advance(30s);
    ASSERT_TRUE(refresh(0s));
  }
};

TEST(TrayMonitor, FollowsEachPanelFetch) {
  TrayWorld w;
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_EQ(w.last_tooltip(), "Vorn — 1 en ligne · 1 hors ligne");
  // The pushed menu equals the one built from the monitor's own snapshot with zero flagged stops,
  // so the tray shows nothing beyond what the monitor holds.
  EXPECT_EQ(w.last_menu(), build_tray_menu(tray_snapshot(*w.monitor), 0));
  EXPECT_EQ(w.last_icon(), window_icon());

  w.crash_a();
  ASSERT_EQ(w.monitor->transitions.flagged.size(), 1u);
  // After the stop, both servers count as offline and the tooltip gains the stop count. The icon
  // becomes the badge image computed for a count of 1.
  EXPECT_EQ(w.last_tooltip(), "Vorn — 0 en ligne · 2 hors ligne · ⚠ 1 arrêt(s)");
  EXPECT_EQ(w.last_icon(), tray_icon_image(window_icon(), 1));

  // A server hidden by its panel's layout leaves the menu, its stop still counts.
  std::ofstream(w.dir.path / "layout-p1.json") << R"({"folders":[],"hidden":["a"]})";
  // The layout file written just above must exist before this refresh for the hidden list to
  // apply.
  refresh_tray(*w.app);
  TrayMenu menu = w.last_menu();
  ASSERT_EQ(menu.size(), 6u);  // header, separator, Beta, separator, open, quit
  EXPECT_EQ(menu[2].text, "⚪ Beta");
  // The header drops hidden "a" from the online and offline counts (1 offline instead of 2) but
  // keeps its flagged stop in the count.
  EXPECT_EQ(menu[0].text, "Vorn — 0 en ligne · 1 hors ligne · ⚠ 1 arrêt(s)");

  // Seen: the badge goes at the next refresh.
  {
    // flagged is cleared under transitions_mu, the mutex that goes with the monitor's transitions
    // state.
    std::lock_guard lk(w.monitor->transitions_mu);
    w.monitor->transitions.flagged.clear();
  }
  refresh_tray(*w.app);
  EXPECT_EQ(w.last_icon(), window_icon());
}

// A DesktopApp with no monitor: the tray can be created, but refresh_tray records no menu.
TEST(TrayMonitor, NothingWithoutTheMonitor) {
  auto app = std::make_shared<DesktopApp>();
  ASSERT_TRUE(create_tray(*app));
  refresh_tray(*app);
  EXPECT_TRUE(app->desk.tray.icon->menus.empty());
}

// A power item id has the form power|panel|server|signal. It sends the signal, logs an Action
// event and marks "panel/server" as a pending action. It then sleeps two seconds on the clock
// before fetching the list again.
TEST(TrayMonitor, PowerItemSendsTheSignalAndRefreshesTwoSecondsLater) {
  TrayWorld w;
  ASSERT_TRUE(w.refresh(0s));
  std::size_t fetches = w.list_fetches();
  on_tray_menu_event(*w.app, "power|p1|a|stop");
  // Blocks until one task sleeps on the manual clock, which is the two-second delay. By then the
  // request, the log entry and the pending action are in place.
  ASSERT_TRUE(w.clock->wait_for_sleepers(1));
  auto power = w.panel.requests_ending("/power");
  ASSERT_EQ(power.size(), 1u);
  EXPECT_EQ(power[0].path, "/api/client/servers/a/power");
  EXPECT_EQ(nlohmann::json::parse(power[0].body), (nlohmann::json{{"signal", "stop"}}));
  EXPECT_EQ(w.monitor->event_log.entries.back().detail, "stop");
  EXPECT_EQ(w.monitor->transitions.pending_actions.count("p1/a"), 1u);
  EXPECT_EQ(w.list_fetches(), fetches);  // not before the 2 seconds

  w.clock->advance(2s);
  ASSERT_TRUE(test::settle());
  // Advancing exactly 2 s wakes the sleeper, and settle waits for its work. That gives exactly one
  // more list fetch, and a successful action raises no notification.
  EXPECT_EQ(w.list_fetches(), fetches + 1);
  EXPECT_TRUE(w.notifier->all().empty());

  // The stop that follows is the one asked for.
  w.crash_a();
  // The pending action recorded for "p1/a" makes the following stop count as requested, so nothing
  // is flagged.
  EXPECT_TRUE(w.monitor->transitions.flagged.empty());
}

// Two failures: the panel answers 500 to the power POST, or the item names panel "gone", which the
// world does not hold. Both notify "Action impossible". The message body is only checked for the
// 500 case.
TEST(TrayMonitor, FailedPowerItemNotifiesAndStillRefreshes) {
  struct Case {
    std::string item;
    std::function<void(TrayWorld&)> setup;
    std::string body;
  } cases[] = {
      {"power|p1|a|restart",
       [](TrayWorld& w) {
         w.panel.add_route({{"method", "POST"}, {"path", "/api/client/servers/a/power"}, {"status", 500}});
       },
       "Le panel a répondu 500 Internal Server Error"},
      {"power|gone|a|start", [](TrayWorld&) {}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.item);
    TrayWorld w;
    ASSERT_TRUE(w.refresh(0s));
    c.setup(w);
    std::size_t fetches = w.panel.requests_ending("/api/client").size();
    on_tray_menu_event(*w.app, c.item);
    ASSERT_TRUE(w.clock->wait_for_sleepers(1));
    auto shown = w.notifier->all();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Action impossible");
    if (!c.body.empty()) {
      EXPECT_EQ(shown[0].second, c.body);
    }
    EXPECT_FALSE(shown[0].second.empty());
    // The event stays in the log; the stop that may follow is not hidden.
    EXPECT_EQ(w.monitor->event_log.entries.back().kind, EventKind::Action);
    // A failed action leaves no pending action, so a stop that happens anyway would still be
    // flagged.
    EXPECT_TRUE(w.monitor->transitions.pending_actions.empty());
    w.clock->advance(2s);
    ASSERT_TRUE(test::settle());
    // The two-second follow-up fetch still happens for panel p1 after a failure. For the unknown
    // panel nothing is fetched.
    EXPECT_EQ(w.panel.requests_ending("/api/client").size(),
              fetches + (c.item.find("|p1|") != std::string::npos ? 1 : 0));
  }
}

// Ids with too many or too few fields and ids that are not power items are ignored. They send no
// power request, start no delayed refresh and make no desktop call.
TEST(TrayMonitor, MenuChoicesThatAreNotPowerItems) {
  TrayWorld w;
  for (const char* id : {"power|p1|a|stop|x", "power|p1|a", "header", "more|p1", "more"})
    on_tray_menu_event(*w.app, id);
  ASSERT_TRUE(test::settle());
  EXPECT_TRUE(w.panel.requests_ending("/power").empty());
  EXPECT_EQ(w.clock->sleeping(), 0u);
  EXPECT_TRUE(w.desktop_app().desk.calls.empty());
}

}  // namespace
