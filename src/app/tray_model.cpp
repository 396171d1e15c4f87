/*
 * Turns the panel snapshot and the flagged-stop count into tray values, and parses chosen item ids
 * back. build_tray_menu stacks a disabled summary header, then the servers, then Open and Quit.
 * The servers are flat for one panel and in one submenu per panel for several, each capped at
 * kTrayServersPerPanel. Power item ids join panel, identifier and signal with '|', and tray_choice
 * splits them again. French texts go through tr, while panel and server names go through
 * escape_menu_text.
 */
#include "app/tray_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "i18n/english_ui.h"
#include "i18n/i18n.h"

namespace vorn {

namespace {

TrayMenuEntry item(std::string id, std::string text, bool enabled) {
  TrayMenuEntry e;
  e.kind = TrayMenuEntry::Kind::Item;
  e.id = std::move(id);
  e.text = std::move(text);
  e.enabled = enabled;
  return e;
}

TrayMenuEntry separator() {
  TrayMenuEntry e;
  e.kind = TrayMenuEntry::Kind::Separator;
  return e;
}

TrayMenuEntry submenu(std::string title) {
  TrayMenuEntry e;
  e.kind = TrayMenuEntry::Kind::Submenu;
  e.text = std::move(title);
  return e;
}

// The count is formatted into the French text before tr, so the translation is looked up on the
// whole sentence, number included.
std::string more_text(std::size_t hidden) {
  return tr(fmt::format("… et {} autres (voir la fenêtre)", hidden));
}

// A panel's first servers as submenus, then the "more" item when some are left out.
void add_servers(std::vector<TrayMenuEntry>& out, const TrayPanel& panel, std::string more_id) {
  // Example: 45 servers give 40 submenus, then a disabled item reading "… et 5 autres (voir la
  // fenêtre)" with the id more_id.
  std::size_t n = panel.servers.size();
  for (std::size_t i = 0; i < n && i < kTrayServersPerPanel; ++i)
    out.push_back(server_submenu(panel, panel.servers[i]));
  if (n > kTrayServersPerPanel)
    out.push_back(item(std::move(more_id), more_text(n - kTrayServersPerPanel), false));
}

}  // namespace

std::string tr(std::string_view text) {
  return english_ui() ? translate(text, 0) : std::string(text);
}

std::string escape_menu_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

std::string plain_menu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Example: "a&&b&c" gives "a&bc". The pair becomes one "&" and the lone one before "c" is
  // dropped; a trailing lone "&" is dropped too.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    }
  }
  return out;
}

std::string_view tray_state_icon(std::string_view state) {
  if (state == "running") return "🟢";
  if (state == "offline") return "⚪";
  if (state == "suspended") return "🔴";
  if (state == "starting" || state == "stopping" || state == "installing") return "🟠";
  return "⚫";
}

TrayMenuEntry power_item(std::string_view panel_id, std::string_view identifier, std::string_view signal,
                         std::string text, bool enabled) {
  return item(fmt::format("power|{}|{}|{}", panel_id, identifier, signal), std::move(text), enabled);
}

TrayMenuEntry server_submenu(const TrayPanel& panel, const ServerSummary& server) {
  std::string suffix;
  // The player suffix appears only for a running server with an entry in the panel's map: a pair
  // (3, 20) adds " · 3/20".
  if (server.state == "running")
    if (auto it = panel.players.find(server.identifier); it != panel.players.end())
      suffix = fmt::format(" · {}/{}", it->second.first, it->second.second);
  TrayMenuEntry sub =
      submenu(fmt::format("{} {}{}", tray_state_icon(server.state), escape_menu_text(server.name), suffix));
  // Start is enabled only when offline, and restart and stop only when running; in any other state
  // all three are disabled.
  bool offline = server.state == "offline", running = server.state == "running";
  sub.entries.push_back(power_item(panel.panel_id, server.identifier, "start", tr("▶ Démarrer"), offline));
  sub.entries.push_back(
      power_item(panel.panel_id, server.identifier, "restart", tr("↻ Redémarrer"), running));
  sub.entries.push_back(power_item(panel.panel_id, server.identifier, "stop", tr("■ Arrêter"), running));
  return sub;
}

TrayMenu build_tray_menu(const std::vector<TrayPanel>& panels, std::size_t flagged) {
  TrayMenu menu;
  menu.push_back(item("header", tray_summary(panels, flagged), false));
  menu.push_back(separator());
  // With no panels the menu is header, separator, Open and Quit, with no second separator.
  if (panels.size() == 1) {
    add_servers(menu, panels[0], "more");
    menu.push_back(separator());
  } else if (panels.size() > 1) {
    for (const auto& panel : panels) {
      TrayMenuEntry sub = submenu(escape_menu_text(panel.panel_name));
      add_servers(sub.entries, panel, "more|" + panel.panel_id);
      menu.push_back(std::move(sub));
    }
    menu.push_back(separator());
  }
  menu.push_back(item("open", tr("Ouvrir Vorn"), true));
  menu.push_back(item("quit", tr("Quitter"), true));
  return menu;
}

std::string tray_summary(const std::vector<TrayPanel>& panels, std::size_t flagged) {
  if (panels.empty()) return "Vorn";
  std::size_t running = 0, offline = 0;
  bool any_count = false;
  std::uint64_t players = 0;
  for (const auto& panel : panels) {
    for (const auto& s : panel.servers) {
      running += s.state == "running";
      offline += s.state == "offline";
    }
    // A players entry counts even at zero, which makes the player part appear. Only the first of
    // each pair is summed, and both 0 and 1 take the singular.
    for (const auto& [id, count] : panel.players) {
      any_count = true;
      players += count.first;
    }
  }
  std::string text = tr(fmt::format("Vorn — {} en ligne · {} hors ligne", running, offline));
  if (any_count)
    text += tr(players <= 1 ? fmt::format(" · {} joueur", players) : fmt::format(" · {} joueurs", players));
  if (flagged > 0) text += tr(fmt::format(" · ⚠ {} arrêt(s)", flagged));
  return text;
}

void draw_tray_badge(TrayImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || image.rgba.size() != std::size_t{w} * h * 4) return;
  // Single precision throughout, so the pixel counts do not depend on the platform's doubles.
  const float m = static_cast<float>(std::min(w, h));
  // Example for 32×32: r = 7.04, centre (23.96, 23.96), white ring out to 8.54. Below a 14-pixel
  // side r stays at 3.
  const float r = std::max(0.22f * m, 3.0f);
  const float cx = static_cast<float>(w) - r - 1.0f;
  const float cy = static_cast<float>(h) - r - 1.0f;
  const float outer = r + 1.5f;
  static constexpr std::uint8_t kRed[4] = {0xe5, 0x48, 0x4d, 0xff};
  static constexpr std::uint8_t kWhite[4] = {0xff, 0xff, 0xff, 0xff};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx;
      const float dy = static_cast<float>(y) + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Pixels within r turn red, those up to 1.5 further turn white, and the rest keep the base
      // image.
      const std::uint8_t* colour = d <= r ? kRed : d <= outer ? kWhite : nullptr;
      if (colour) std::copy_n(colour, 4, image.rgba.begin() + (std::size_t{y} * w + x) * 4);
    }
  }
}

TrayImage tray_icon_image(const TrayImage& base, std::size_t flagged) {
  // The base is copied so it stays without a badge for the next refresh.
  TrayImage copy = base;
  if (flagged > 0) draw_tray_badge(copy);
  return copy;
}

TrayChoice tray_choice(std::string_view id) {
  TrayChoice c;
  if (id == "open") {
    c.kind = TrayChoice::Kind::Open;
  } else if (id == "quit") {
    c.kind = TrayChoice::Kind::Quit;
  } else {
    // Splits on every '|', and the last substr with npos takes the rest. "more|p1" gives two parts
    // and stays Nothing, as does any id that is not four parts beginning with "power".
    std::vector<std::string_view> parts;
    for (;;) {
      auto bar = id.find('|');
      parts.push_back(id.substr(0, bar));
      if (bar == std::string_view::npos) break;
      id.remove_prefix(bar + 1);
    }
    if (parts.size() == 4 && parts[0] == "power") {
      c.kind = TrayChoice::Kind::Power;
      c.panel_id = parts[1];
      c.identifier = parts[2];
      c.signal = parts[3];
    }
  }
  return c;
}

}  // namespace vorn
