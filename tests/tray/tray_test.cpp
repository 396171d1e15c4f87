/*
 * Tests the tray layer on its own, with no monitor. create_tray builds a description (id, tooltip,
 * menu from build_tray_menu and the window icon as base image) and wires its handlers to the
 * window and to exit. show_tray_state pushes a menu, tooltip and icon for the given panels, after
 * removing the servers listed as hidden in each panel's layout file. The fixture points the data
 * directory at a fresh temporary folder before each test and clears the override afterwards, so
 * layout files never leak between tests.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/tray.h"
#include "store/data_dir.h"
#include "support/fake_desktop.h"
#include "support/temp_dir.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Every test hands the tray the same window icon: the base icon is kept once per process.
TrayImage base_window_icon() {
  return TrayImage{std::vector<std::uint8_t>(32 * 32 * 4, 0x20), 32, 32};
}

// Builds a summary whose name is derived from the id; for example server("s1", "running") is named
// "Serveur s1".
ServerSummary server(std::string id, std::string state) {
  ServerSummary s;
  s.identifier = id;
  s.name = "Serveur " + id;
  s.state = std::move(state);
  return s;
}

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override must be set before any tray call so that layout-p1.json written into dir_ is
    // the file the tray reads.
    set_data_dir_override(dir_.path);
    app_->desk.tray.window_icon = base_window_icon();
  }
  void TearDown() override { set_data_dir_override(std::nullopt); }
  FakeTrayIcon& icon() { return *app_->desk.tray.icon; }
  // Payloads are serialized with dump, so a boolean payload true is collected as the string
  // "true".
  std::vector<std::string> visible_events() {
    std::vector<std::string> out;
    for (auto& m : app_->messages())
      if (m["type"] == "event" && m["event"] == "vorn://visible") out.push_back(m["payload"].dump());
    return out;
  }

  TempDir dir_;
  std::shared_ptr<DesktopApp> app_ = std::make_shared<DesktopApp>();
};

TEST_F(Tray, CreatedWithTheMenuWithoutPanels) {
  ASSERT_TRUE(create_tray(*app_));
  const TrayDescription& desc = *app_->desk.tray.created;
  EXPECT_EQ(desc.id, "main");
  EXPECT_EQ(desc.tooltip, "Vorn");
  EXPECT_FALSE(desc.menu_on_left_click);
  EXPECT_EQ(desc.menu, build_tray_menu({}, 0));
  EXPECT_EQ(desc.icon, base_window_icon());
  EXPECT_EQ(tray_base_icon(), base_window_icon());

  // The handlers reach the window: the "open" item and a left click, on its release only.
  desc.on_menu("open");
  // Only a left click with the flag set (its release) shows the window. The left press, right
  // click, double click and hover here are ignored. Together with "open", that gives exactly two
  // show_main calls and two visible events.
  desc.on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, false});
  desc.on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, true});
  desc.on_icon(TrayIconEvent{TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left, true});
  desc.on_icon(TrayIconEvent{TrayIconEvent::Kind::Enter, TrayIconEvent::Button::Left, false});
  desc.on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
  EXPECT_EQ(app_->desk.calls, (std::vector<std::string>{"show_main", "show_main"}));
  EXPECT_EQ(visible_events(), (std::vector<std::string>{"true", "true"}));
  desc.on_menu("quit");
  EXPECT_EQ(app_->desk.calls.back(), "exit 0");
}

TEST_F(Tray, CreationFailures) {
  // The host's refusal text is passed through unchanged as the error. Creation also fails when the
  // desktop has no tray, and on a plain TestApp.
  app_->desk.tray.refuse = "pas d'hôte de notification";
  auto r = create_tray(*app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "pas d'hôte de notification");
  app_->desk.with_tray = false;
  EXPECT_FALSE(create_tray(*app_));
  auto bare = std::make_shared<TestApp>();
  EXPECT_FALSE(create_tray(*bare));
}

TEST_F(Tray, StateLeavesHiddenServersOutButCountsTheirStops) {
  ASSERT_TRUE(create_tray(*app_));
  TrayPanel p{"p1", "Alpha", {server("s1", "running"), server("s2", "offline"), server("s3", "running")}, {}};
  // "s9" names no server of the panel and is ignored. Hiding s1 leaves s2 offline and s3 running,
  // which gives the 1 online and 1 offline in the tooltip. The stop count comes directly from the
  // third argument.
  std::ofstream(dir_.path / "layout-p1.json") << R"({"folders":[],"hidden":["s1","s9"]})";
  show_tray_state(*app_, {p}, 1);

  TrayPanel shown = p;
  shown.servers.erase(shown.servers.begin());
  ASSERT_EQ(icon().menus.size(), 1u);
  EXPECT_EQ(icon().menus[0], build_tray_menu({shown}, 1));
  EXPECT_EQ(icon().tooltips, (std::vector<std::string>{"Vorn — 1 en ligne · 1 hors ligne · ⚠ 1 arrêt(s)"}));
  ASSERT_EQ(icon().icons.size(), 1u);
  EXPECT_EQ(icon().icons[0], tray_icon_image(base_window_icon(), 1));
  EXPECT_NE(icon().icons[0], base_window_icon());

  // Without flagged stops the plain image comes back; an unreadable layout hides nothing.
  std::ofstream(dir_.path / "layout-p1.json") << "{not json";
  show_tray_state(*app_, {p}, 0);
  EXPECT_EQ(icon().menus[1], build_tray_menu({p}, 0));
  EXPECT_EQ(icon().icons[1], base_window_icon());
}

TEST_F(Tray, NothingWithoutTheTrayAndRefusalsAreSilent) {
  // Before the tray exists.
  show_tray_state(*app_, {}, 0);
  EXPECT_FALSE(app_->desk.tray.icon);
  ASSERT_TRUE(create_tray(*app_));
  // When the icon refuses updates, show_tray_state records nothing and raises no error.
  icon().refuse = true;
  show_tray_state(*app_, {}, 3);
  EXPECT_TRUE(icon().menus.empty());
}

}  // namespace
