#pragma once
// The system tray as the core sees it: icons made from a menu model, a tooltip and RGBA pixels, found again
// by their id. Each platform implements it in its own folder; Desktop::tray_host() hands it out.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/tray_model.h"
#include "util/result.h"

namespace vorn {

// Something that happened on the icon itself (not in its menu).
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool released = false;  // clicks: the button went up
};

struct TrayDescription {
  std::string id;
  std::string tooltip;
  TrayMenu menu;
  bool menu_on_left_click = false;
  std::optional<TrayImage> icon;
  // Both run on the event-loop thread. Hosts without icon clicks never call `on_icon`.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent& event)> on_icon;
};

// One tray icon. Its members may be called from any thread: the changes reach the screen on the event-loop
// thread, in the order they were made.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Result<void> set_menu(const TrayMenu& menu) = 0;
  virtual Result<void> set_tooltip(std::string_view text) = 0;
  virtual Result<void> set_icon(const TrayImage& image) = 0;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Creates the icon `desc.id` (event-loop thread). An icon that the tray cannot take is left out.
  virtual Result<void> create(TrayDescription desc) = 0;
  // The icon created with `id`, or null.
  virtual std::shared_ptr<TrayIcon> find(std::string_view id) = 0;
  // The program's default window icon as RGBA pixels, when there is one.
  virtual std::optional<TrayImage> default_window_icon() = 0;
};

}  // namespace vorn
