#include "app/window.h"

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "support/test_app.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Records the window requests in order.
class FakeDesktop : public Desktop {
 public:
  // Each case sets this to decide whether show_main or hide_main should be reached at all.
  bool has_main = true;
  std::vector<std::string> calls;
  bool has_main_window() override { return has_main; }
  void show_main() override { calls.push_back("show"); }
  void hide_main() override { calls.push_back("hide"); }
  bool main_visible() override { return true; }
  void request_exit(int) override { calls.push_back("exit"); }
  Result<void> open_url(std::string_view) override { return {}; }
};

class DesktopApp : public TestApp {
 public:
  FakeDesktop fake;
  Desktop* desktop() override { return &fake; }
};

// The exact message the pages should receive, with true after a show and false after a hide.
json visible(bool v) {
  return json{{"type", "event"}, {"event", "vorn://visible"}, {"payload", v}};
}

TEST(MainWindow, ShowAndHideTellEveryPage) {
  struct Case {
    const char* what;
    void (*act)(App&);
    bool has_main;
    std::vector<std::string> calls;
    bool payload;
  } cases[] = {
      {"show", show_main_window, true, {"show"}, true},
      {"show without main", show_main_window, false, {}, true},
      {"hide", hide_main_window, true, {"hide"}, false},
      {"hide without main", hide_main_window, false, {}, false},
      {"second instance", on_second_instance, true, {"show"}, true},
      {"second instance without main", on_second_instance, false, {}, true},
  };
  for (auto& c : cases) {
    // Each case gets a fresh app, so neither recorded calls nor messages carry over between cases.
    auto app = std::make_shared<DesktopApp>();
    app->fake.has_main = c.has_main;
    c.act(*app);
    EXPECT_EQ(app->fake.calls, c.calls) << c.what;
    // The event goes out even when there is no main window to show or hide.
    EXPECT_EQ(app->messages(), std::vector<json>{visible(c.payload)}) << c.what;
  }
}

// Without the DesktopApp override, both events are still emitted, in call order.
TEST(MainWindow, HostWithoutDesktopStillEmits) {
  auto app = std::make_shared<TestApp>();
  show_main_window(*app);
  hide_main_window(*app);
  EXPECT_EQ(app->messages(), (std::vector<json>{visible(true), visible(false)}));
}

}  // namespace
