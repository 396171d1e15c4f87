#pragma once
// What the tray shows, as plain values: the menu, the summary text (the tooltip and the menu's first line)
// and the icon with its badge. Each is a pure function of the panels copied out of the monitor and the
// number of unexpected stops waiting to be seen; the tray backend only displays them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/tray_snapshot.h"

namespace vorn {

// A menu entry: an item (id, text, enabled), a submenu (text is its title) or a separator.
struct TrayMenuEntry {
  enum class Kind { Item, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<TrayMenuEntry> entries;  // submenus only

  bool operator==(const TrayMenuEntry&) const = default;
};
using TrayMenu = std::vector<TrayMenuEntry>;

// An image as RGBA bytes, row by row (4 × width bytes a row).
struct TrayImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const TrayImage&) const = default;
};

// Server submenus shown per panel; the rest is left to the main window.
inline constexpr std::size_t kTrayServersPerPanel = 40;

// The text through the translation table when the user chose English, else unchanged.
std::string tr(std::string_view text);
// Doubles every "&", which the menu would otherwise take as a mnemonic mark.
std::string escape_menu_text(std::string_view text);
// The label a menu without mnemonic marks shows for a model text: "&&" is one "&", a lone "&" is dropped.
std::string plain_menu_label(std::string_view text);
// The first character of a server submenu's title, by the server's state.
std::string_view tray_state_icon(std::string_view state);

TrayMenuEntry power_item(std::string_view panel_id, std::string_view identifier, std::string_view signal,
                         std::string text, bool enabled);
TrayMenuEntry server_submenu(const TrayPanel& panel, const ServerSummary& server);
TrayMenu build_tray_menu(const std::vector<TrayPanel>& panels, std::size_t flagged);
std::string tray_summary(const std::vector<TrayPanel>& panels, std::size_t flagged);

// Draws the red badge of waiting unexpected stops onto the image, in place.
void draw_tray_badge(TrayImage& image);
// The icon to show: the base image, with the badge while stops are flagged.
TrayImage tray_icon_image(const TrayImage& base, std::size_t flagged);

// What a chosen menu item asks for.
struct TrayChoice {
  enum class Kind { Nothing, Open, Quit, Power };
  Kind kind = Kind::Nothing;
  std::string panel_id, identifier, signal;  // Power only
};
TrayChoice tray_choice(std::string_view item_id);

}  // namespace vorn
