#include <gtest/gtest.h>

#include "app/tray.h"
#include "app/window.h"
#include "monitor/monitor.h"
#include "support/fake_desktop.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

json visible(bool v) {
  return json{{"type", "event"}, {"event", "vorn://visible"}, {"payload", v}};
}

struct World {
  std::shared_ptr<DesktopApp> app = std::make_shared<DesktopApp>();
  std::shared_ptr<Monitor> monitor;

  // A monitor with the tray flag and the setting as given (none: the setup step has not run yet).
  explicit World(std::optional<std::pair<bool, bool>> tray_and_setting = std::pair{true, true}) {
    EXPECT_TRUE(create_tray(*app));
    if (!tray_and_setting) return;
    Settings s;
    s.close_to_tray = tray_and_setting->second;
    monitor = std::make_shared<Monitor>(s);
    monitor->tray_present = tray_and_setting->first;
    app->manage(monitor);
  }
  std::size_t tray_rebuilds() {
    std::lock_guard lk(app->desk.tray.icon->mu);
    return app->desk.tray.icon->menus.size();
  }
};

TEST(WindowEvents, CloseRequests) {
  struct Case {
    const char* what;
    std::optional<std::pair<bool, bool>> tray_and_setting;
    const char* label;
    bool prevented;
  } cases[] = {
      {"main, tray, close_to_tray on", std::pair{true, true}, "main", true},
      {"main, close_to_tray off", std::pair{true, false}, "main", false},
      {"main, no tray icon", std::pair{false, true}, "main", false},
      {"console window", std::pair{true, true}, "console-p1-a", false},
      {"label differs in case", std::pair{true, true}, "Main", false},
      {"before the setup step", std::nullopt, "main", false},
  };
  for (auto& c : cases) {
    World w(c.tray_and_setting);
    bool prevented = on_window_event(*w.app, {c.label, WindowEventKind::CloseRequested});
    EXPECT_EQ(prevented, c.prevented) << c.what;
    // Hidden: the window is asked to hide and every page hears it; otherwise the window closes unseen.
    EXPECT_EQ(w.app->desk.calls,
              c.prevented ? std::vector<std::string>{"hide_main"} : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(w.app->messages(), c.prevented ? std::vector<json>{visible(false)} : std::vector<json>{})
        << c.what;
  }
}

TEST(WindowEvents, ClosingAgainAfterShowingHidesAgain) {
  World w;
  EXPECT_TRUE(on_window_event(*w.app, {"main", WindowEventKind::CloseRequested}));
  show_main_window(*w.app);
  EXPECT_TRUE(on_window_event(*w.app, {"main", WindowEventKind::CloseRequested}));
  EXPECT_EQ(w.app->desk.calls, (std::vector<std::string>{"hide_main", "show_main", "hide_main"}));
  EXPECT_EQ(w.app->messages(), (std::vector<json>{visible(false), visible(true), visible(false)}));
}

TEST(WindowEvents, FocusMarksTheFlaggedStopsSeenAndRebuildsTheTrayOnce) {
  World w;
  {
    std::lock_guard lk(w.monitor->transitions_mu);
    w.monitor->transitions.flagged = {"p1/a", "p2/b"};
  }
  std::size_t before = w.tray_rebuilds();
  // Any window: a detached console counts as much as the main window.
  EXPECT_FALSE(on_window_event(*w.app, {"console-p1-a", WindowEventKind::FocusGained}));
  EXPECT_TRUE(w.monitor->transitions.flagged.empty());
  EXPECT_EQ(w.tray_rebuilds(), before + 1);
  // Nothing left to see: no rebuild.
  EXPECT_FALSE(on_window_event(*w.app, {"main", WindowEventKind::FocusGained}));
  EXPECT_EQ(w.tray_rebuilds(), before + 1);
  EXPECT_TRUE(w.app->desk.calls.empty());
  EXPECT_TRUE(w.app->messages().empty());
}

TEST(WindowEvents, FocusBeforeTheSetupStepChangesNothing) {
  World w(std::nullopt);
  std::size_t before = w.tray_rebuilds();
  EXPECT_FALSE(on_window_event(*w.app, {"main", WindowEventKind::FocusGained}));
  EXPECT_EQ(w.tray_rebuilds(), before);
}

}  // namespace
