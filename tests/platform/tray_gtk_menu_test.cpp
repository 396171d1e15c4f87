// The tray's GTK menus, built from the menu model. Needs a display (run under xvfb-run); skipped without.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "platform/linux/tray_ayatana.h"

using namespace vorn;
using namespace vorn::platform;

namespace {

bool have_display() {
  static bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

std::vector<GtkWidget*> children(GtkWidget* menu) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// What the user reads on an item.
std::string shown_text(GtkWidget* item) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

TEST(TrayGtkMenu, ShowsTheModelAndReportsChoices) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TrayPanel panel{"p1", "R&D", {}, {}};
  ServerSummary s;
  s.identifier = "abc";
  s.name = "Mon_serveur & co";
  s.state = "running";
  panel.servers = {s};
  TrayPanel other{"p2", "Autre", {}, {}};
  TrayMenu model = build_tray_menu({panel, other}, 0);

  std::vector<std::string> chosen;
  GtkWidget* menu = build_gtk_menu(model, [&](const std::string& id) { chosen.push_back(id); });
  g_object_ref_sink(menu);
  auto top = children(menu);
  ASSERT_EQ(top.size(), model.size());
  EXPECT_EQ(shown_text(top[0]), "Vorn — 1 en ligne · 0 hors ligne");
  EXPECT_FALSE(gtk_widget_get_sensitive(top[0]));
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(top[1]));
  EXPECT_EQ(shown_text(top[2]), "R&D");  // the model's "R&&D", as the user should read it
  EXPECT_EQ(shown_text(top[top.size() - 2]), "Ouvrir Vorn");

  GtkWidget* panel_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top[2]));
  ASSERT_TRUE(panel_menu);
  auto servers = children(panel_menu);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(shown_text(servers[0]), "🟢 Mon_serveur & co");
  auto actions = children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(servers[0])));
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(shown_text(actions[0]), "▶ Démarrer");
  EXPECT_FALSE(gtk_widget_get_sensitive(actions[0]));
  EXPECT_TRUE(gtk_widget_get_sensitive(actions[2]));

  gtk_menu_item_activate(GTK_MENU_ITEM(actions[2]));
  gtk_menu_item_activate(GTK_MENU_ITEM(top.back()));
  EXPECT_EQ(chosen, (std::vector<std::string>{"power|p1|abc|stop", "quit"}));
  g_object_unref(menu);
}

TEST(TrayGtkMenu, PixbufToRgba) {
  if (!have_display()) GTEST_SKIP() << "no display";
  // Three pixels wide without alpha: rows padded to four bytes in the pixbuf, packed in the image.
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(rgb, 0x11223300);
  TrayImage img = image_from_pixbuf(rgb);
  g_object_unref(rgb);
  EXPECT_EQ(img.width, 3u);
  EXPECT_EQ(img.height, 2u);
  ASSERT_EQ(img.rgba.size(), 24u);
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    EXPECT_EQ(img.rgba[i], 0x11);
    EXPECT_EQ(img.rgba[i + 1], 0x22);
    EXPECT_EQ(img.rgba[i + 2], 0x33);
    EXPECT_EQ(img.rgba[i + 3], 0xff);
  }
}

TEST(TrayGtkMenu, AyatanaIconTakesMenuTooltipAndImage) {
  if (!have_display()) GTEST_SKIP() << "no display";
  // No session bus: the indicator must cope (and nothing may start a bus for it).
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-test-bus", TRUE);
  std::vector<std::function<void()>> queued;
  AyatanaTrayHost host([&](std::function<void()> fn) { queued.push_back(std::move(fn)); }, nullptr);
  EXPECT_FALSE(host.default_window_icon());  // no page assets here

  std::vector<std::string> chosen;
  TrayDescription desc;
  desc.id = "main";
  desc.tooltip = "Vorn";
  desc.menu = build_tray_menu({}, 0);
  desc.icon = TrayImage{std::vector<std::uint8_t>(16 * 16 * 4, 0x80), 16, 16};
  desc.on_menu = [&](const std::string& id) { chosen.push_back(id); };
  ASSERT_TRUE(host.create(desc));
  EXPECT_FALSE(host.create(desc));  // one icon per id
  auto icon = host.find("main");
  ASSERT_TRUE(icon);
  EXPECT_FALSE(host.find("other"));

  EXPECT_TRUE(icon->set_menu(build_tray_menu({}, 2)));
  EXPECT_TRUE(icon->set_tooltip("Vorn — 1 en ligne · 0 hors ligne"));
  EXPECT_TRUE(icon->set_icon(tray_icon_image(*desc.icon, 2)));
  EXPECT_FALSE(icon->set_icon(TrayImage{std::vector<std::uint8_t>(3), 1, 1}));
  // The changes wait for the event-loop thread.
  EXPECT_EQ(queued.size(), 3u);
  for (auto& fn : queued) fn();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
