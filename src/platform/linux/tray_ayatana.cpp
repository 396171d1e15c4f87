#include "platform/linux/tray_ayatana.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bridge/assets.h"
#include "platform/linux/shell.h"

namespace vorn::platform {

namespace {

// The size the default window icon is drawn at when it comes from a scalable image.
constexpr int kIconSize = 32;

}  // namespace

// One indicator. Changes are posted to the event-loop thread, which alone touches the indicator.
class AyatanaTrayHost::Icon final : public TrayIcon, public std::enable_shared_from_this<Icon> {
 public:
  Icon(std::function<void(std::function<void()>)> post, std::function<void(const std::string&)> on_menu)
      : post_(std::move(post)), on_menu_(std::move(on_menu)) {}

  ~Icon() override {
    // Only the icon files: the indicator itself goes with the process.
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Event-loop thread.
  Result<void> start(const TrayDescription& desc) {
    gchar* dir = g_build_filename(g_get_user_runtime_dir(), "vorn-tray-XXXXXX", nullptr);
    if (!g_mkdtemp_full(dir, 0700)) {
      std::string why = std::strerror(errno);
      g_free(dir);
      return fail(fmt::format("dossier des icônes : {}", why));
    }
    dir_ = dir;
    g_free(dir);
    indicator_ = app_indicator_new(("vorn-" + desc.id).c_str(), "application-x-executable",
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return fail("indicateur impossible à créer");
    // No icon theme path: icons are given as absolute file names. (With a theme path, the library's
    // fallback for desktops without a StatusNotifier host reads past the end of GTK's search-path array.)
    app_indicator_set_title(indicator_, desc.tooltip.c_str());
    if (desc.icon) apply_icon(*desc.icon);
    apply_menu(desc.menu);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Result<void> set_menu(const TrayMenu& menu) override {
    post_([self = shared_from_this(), menu] { self->apply_menu(menu); });
    return {};
  }
  Result<void> set_tooltip(std::string_view text) override {
    // Indicators have no tooltip of their own; hosts that show one show the title.
    post_([self = shared_from_this(), t = std::string(text)] {
      app_indicator_set_title(self->indicator_, t.c_str());
    });
    return {};
  }
  Result<void> set_icon(const TrayImage& image) override {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
      return fail("image invalide");
    post_([self = shared_from_this(), image] { self->apply_icon(image); });
    return {};
  }

 private:
  void apply_menu(const TrayMenu& menu) {
    std::weak_ptr<Icon> weak = weak_from_this();
    GtkWidget* m = build_gtk_menu(menu, [weak](const std::string& id) {
      if (auto self = weak.lock()) self->on_menu_(id);
    });
    // The indicator takes the menu and lets the previous one go.
    app_indicator_set_menu(indicator_, GTK_MENU(m));
  }

  // Hosts cache icons by name: each image gets a fresh name, and the file before it is removed.
  void apply_icon(const TrayImage& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    std::string name = fmt::format("vorn-tray-{}", serial_++);
    std::string path = dir_ + "/" + name + ".png";
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      g_clear_error(&error);
      return;
    }
    app_indicator_set_icon_full(indicator_, path.c_str(), "Vorn");
    if (!current_.empty()) g_unlink(current_.c_str());
    current_ = path;
  }

  std::function<void(std::function<void()>)> post_;
  std::function<void(const std::string&)> on_menu_;
  std::string dir_;
  AppIndicator* indicator_ = nullptr;
  unsigned long serial_ = 0;
  std::string current_;
};

AyatanaTrayHost::AyatanaTrayHost(std::function<void(std::function<void()>)> post, const AssetTable* assets)
    : post_(std::move(post)), assets_(assets) {}

AyatanaTrayHost::~AyatanaTrayHost() = default;

Result<void> AyatanaTrayHost::create(TrayDescription desc) {
  {
    std::lock_guard lk(mu_);
    if (icons_.count(desc.id)) return fail(fmt::format("l'icône « {} » existe déjà", desc.id));
  }
  auto icon = std::make_shared<Icon>(post_, desc.on_menu);
  if (auto started = icon->start(desc); !started) return started;
  std::lock_guard lk(mu_);
  icons_.emplace(desc.id, std::move(icon));
  return {};
}

std::shared_ptr<TrayIcon> AyatanaTrayHost::find(std::string_view id) {
  std::lock_guard lk(mu_);
  auto it = icons_.find(std::string(id));
  return it == icons_.end() ? nullptr : it->second;
}

std::optional<TrayImage> AyatanaTrayHost::default_window_icon() {
  // The program's icon is the page's logo, drawn at the usual large-icon size.
  auto svg = assets_ ? serve_asset(*assets_, "/vorn.svg") : std::nullopt;
  if (!svg) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, kIconSize, kIconSize);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->body.data()),
                                    svg->body.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  std::optional<TrayImage> out;
  if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
    out = image_from_pixbuf(pixbuf);
  g_object_unref(loader);
  return out;
}

TrayHost* GtkShell::tray_host() {
  // One tray for the one shell of the process.
  static AyatanaTrayHost host([this](std::function<void()> fn) { post_to_main(std::move(fn)); },
                              config().assets);
  return &host;
}

}  // namespace vorn::platform
