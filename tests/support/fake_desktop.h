#pragma once
// A desktop without a display for tests: records what the core asks of the main window, the exit and the
// tray, and lets the test script the tray's answers.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/shell_config.h"
#include "platform/tray.h"
#include "support/test_app.h"

namespace vorn::test {

class FakeTrayIcon : public TrayIcon {
 public:
  Result<void> set_menu(const TrayMenu& menu) override;
  Result<void> set_tooltip(std::string_view text) override;
  Result<void> set_icon(const TrayImage& image) override;

  std::mutex mu;
  std::vector<TrayMenu> menus;
  std::vector<std::string> tooltips;
  std::vector<TrayImage> icons;
  bool refuse = false;  // every change fails
};

class FakeTrayHost : public TrayHost {
 public:
  Result<void> create(TrayDescription desc) override;
  std::shared_ptr<TrayIcon> find(std::string_view id) override;
  std::optional<TrayImage> default_window_icon() override { return window_icon; }

  std::mutex mu;
  std::optional<TrayDescription> created;
  std::shared_ptr<FakeTrayIcon> icon;  // once created
  std::optional<TrayImage> window_icon;
  std::optional<std::string> refuse;  // create fails with this text
};

class FakeDesktop : public Desktop {
 public:
  bool has_main_window() override { return main_window; }
  void show_main() override { calls.push_back("show_main"); }
  void hide_main() override { calls.push_back("hide_main"); }
  bool main_visible() override { return true; }
  void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  Result<void> open_url(std::string_view) override { return {}; }
  TrayHost* tray_host() override { return with_tray ? &tray : nullptr; }
  std::optional<Result<void>> bring_forward(std::string_view label) override {
    for (auto& w : windows)
      if (w.label == label) {
        calls.push_back("forward " + w.label);
        return Result<void>();
      }
    return std::nullopt;
  }
  Result<void> create_window(const WindowConfig& w) override {
    windows.push_back(w);
    return {};
  }

  bool main_window = true;
  std::vector<WindowConfig> windows;  // created by create_window
  bool with_tray = true;
  std::vector<std::string> calls;  // event-loop thread only
  FakeTrayHost tray;
};

// A test application with that desktop.
class DesktopApp : public TestApp {
 public:
  Desktop* desktop() override { return &desk; }
  FakeDesktop desk;
};

}  // namespace vorn::test
