/*
 * Turns the tray's menu model into GTK menu widgets, and converts GdkPixbuf images into the tray's
 * RGBA pixel form. build_gtk_menu wraps the item callback in one shared function, then fill_menu
 * walks the entries recursively and nests a new GtkMenu for each submenu. Each item's activate
 * handler owns a heap ItemData that holds the shared function and the item's id, so the callback
 * lives as long as any item still refers to it.
 */
#include "platform/linux/tray_ayatana.h"

#include <cstring>

namespace vorn::platform {

namespace {

// GTK labels read "_" as a mnemonic mark where the model's texts use "&": show the model's text as written.
std::string gtk_label(const std::string& model_text) {
  std::string out;
  // Each underscore is doubled so GTK shows it literally instead of taking it as a mnemonic mark:
  // "save_as" becomes "save__as", which is displayed as "save_as".
  for (char c : plain_menu_label(model_text)) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

struct ItemData {
  std::shared_ptr<std::function<void(const std::string&)>> on_item;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  // The shared function may be empty, and then activating an item does nothing.
  if (*d->on_item) (*d->on_item)(d->id);
}

void free_item_data(gpointer data, GClosure*) {
  delete static_cast<ItemData*>(data);
}

void fill_menu(GtkMenuShell* shell, const std::vector<TrayMenuEntry>& entries,
               const std::shared_ptr<std::function<void(const std::string&)>>& on_item) {
  for (const TrayMenuEntry& e : entries) {
    GtkWidget* w = nullptr;
    switch (e.kind) {
      case TrayMenuEntry::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case TrayMenuEntry::Kind::Item:
        w = gtk_menu_item_new_with_mnemonic(gtk_label(e.text).c_str());
        // GLib calls free_item_data when this handler's closure is released, which deletes the
        // ItemData and drops its hold on the shared callback.
        g_signal_connect_data(w, "activate", G_CALLBACK(on_activate), new ItemData{on_item, e.id},
                              free_item_data, GConnectFlags(0));
        gtk_widget_set_sensitive(w, e.enabled);
        break;
      case TrayMenuEntry::Kind::Submenu: {
        w = gtk_menu_item_new_with_mnemonic(gtk_label(e.text).c_str());
        GtkWidget* sub = gtk_menu_new();
        fill_menu(GTK_MENU_SHELL(sub), e.entries, on_item);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
    }
    gtk_menu_shell_append(shell, w);
  }
}

}  // namespace

GtkWidget* build_gtk_menu(const TrayMenu& menu, std::function<void(const std::string& id)> on_item) {
  auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(on_item));
  GtkWidget* m = gtk_menu_new();
  fill_menu(GTK_MENU_SHELL(m), menu, shared);
  // Showing the whole tree once at the top makes every nested item and submenu visible; newly made
  // GTK menu items start hidden.
  gtk_widget_show_all(m);
  return m;
}

TrayImage image_from_pixbuf(GdkPixbuf* pixbuf) {
  // The extra reference in the alpha case matches the new pixbuf that add_alpha returns, so the
  // single unref at the end balances either branch.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  TrayImage img;
  img.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  img.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  // Rows are copied one at a time because the pixbuf's stride may exceed width times 4: a 3-pixel
  // row holds 12 bytes of pixels, but its stride may be padded to 16.
  img.rgba.resize(std::size_t{img.width} * img.height * 4);
  for (std::uint32_t y = 0; y < img.height; ++y)
    std::memcpy(img.rgba.data() + std::size_t{y} * img.width * 4, px + std::size_t(y) * stride,
                std::size_t{img.width} * 4);
  g_object_unref(rgba);
  return img;
}

}  // namespace vorn::platform
