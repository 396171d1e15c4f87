#pragma once
// The tray on Linux: StatusNotifierItem icons through libayatana-appindicator, their menus as GTK menus.
// Such hosts open the menu on any click and report no icon clicks, so the menu's own "open" item is the
// way back to the window. Only included by the Linux platform's own files.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bridge/assets.h"
#include "platform/tray.h"

namespace vorn::platform {

// A GTK menu (floating reference) made from the model: labels show the model's text as written, disabled
// entries are insensitive, and choosing an item calls `on_item` with its id.
GtkWidget* build_gtk_menu(const TrayMenu& menu, std::function<void(const std::string& id)> on_item);

// The RGBA pixels of a pixbuf (an alpha channel added when it has none).
TrayImage image_from_pixbuf(GdkPixbuf* pixbuf);

class AyatanaTrayHost final : public TrayHost {
 public:
  // `post` runs a function on the event-loop thread, in order; `assets` holds the program's icon.
  AyatanaTrayHost(std::function<void(std::function<void()>)> post, const AssetTable* assets);
  ~AyatanaTrayHost() override;

  Result<void> create(TrayDescription desc) override;
  std::shared_ptr<TrayIcon> find(std::string_view id) override;
  std::optional<TrayImage> default_window_icon() override;

 private:
  class Icon;
  std::function<void(std::function<void()>)> post_;
  const AssetTable* assets_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Icon>> icons_;
};

}  // namespace vorn::platform
