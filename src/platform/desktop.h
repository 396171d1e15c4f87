#pragma once
// What the core asks of the desktop: the main window, the end of the program and the system browser.
// Each platform implements it in its own folder (src/platform/linux/); a host without windows has none
// (App::desktop() answers null). Every member but tray_host() is called on the event-loop thread.
#include <optional>
#include <string_view>

#include "util/result.h"

namespace vorn {

class TrayHost;       // platform/tray.h
struct WindowConfig;  // platform/shell_config.h

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Whether the window labelled "main" exists (it is gone once closed for real).
  virtual bool has_main_window() = 0;
  // Unminimises, shows and focuses the main window, in that order; nothing without one.
  virtual void show_main() = 0;
  // Hides the main window; nothing without one.
  virtual void hide_main() = 0;
  virtual bool main_visible() = 0;
  // Whether the main window has the keyboard focus; nothing when there is no main window or its focus
  // cannot be read.
  virtual std::optional<bool> main_focused() { return std::nullopt; }

  // Ends the event loop; the process then ends with `code`.
  virtual void request_exit(int code) = 0;

  // Opens an http or https address in the system browser. Any other address is refused.
  virtual Result<void> open_url(std::string_view url) = 0;

  // The system tray; null where there is none.
  virtual TrayHost* tray_host() { return nullptr; }

  // Unminimises, shows and focuses the window labelled `label`: nothing when there is no such window, else
  // whether it could be focused (the failure's text).
  virtual std::optional<Result<void>> bring_forward(std::string_view label) { return std::nullopt; }
  // Creates a window on one of the program's pages. Fails with the shell's text when a window already has
  // that label or the window cannot be made.
  virtual Result<void> create_window(const WindowConfig& w) { return fail("aucune fenêtre dans cet hôte"); }
};

}  // namespace vorn
