/*
 * Tests the tray menu model: the shape of `build_tray_menu` for no panel, one panel and several
 * panels, the server submenus by state and player count, the summary line, ampersand escaping, the
 * parsing of item ids into choices, the English texts, and the badge drawn on the tray icon.
 * `render` turns a menu into indented text lines so whole menus compare as string vectors.
 * `top_level` keeps only unindented lines, and `count` classifies pixels by exact colour.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "i18n/english_ui.h"
#include "app/tray_model.h"

using namespace vorn;

namespace {

ServerSummary server(std::string id, std::string name, std::string state) {
  ServerSummary s;
  s.identifier = std::move(id);
  s.name = std::move(name);
  s.state = std::move(state);
  return s;
}

// Servers get identifiers `s0`, `s1`… and names `S0`, `S1`…, all in one state, offline by default.
TrayPanel panel(std::string id, std::string name, std::size_t servers, std::string state = "offline") {
  TrayPanel p{std::move(id), std::move(name), {}, {}};
  for (std::size_t i = 0; i < servers; ++i)
    p.servers.push_back(server(fmt::format("s{}", i), fmt::format("S{}", i), state));
  return p;
}

// One line per entry, submenus indented: easy to compare and to read in a failure.
void render(const std::vector<TrayMenuEntry>& entries, std::vector<std::string>& out, int depth = 0) {
  // Each level indents by two spaces; `top_level` relies on this.
  std::string indent(depth * 2, ' ');
  for (const auto& e : entries) {
    switch (e.kind) {
      case TrayMenuEntry::Kind::Separator:
        out.push_back(indent + "---");
        break;
      case TrayMenuEntry::Kind::Item:
        // Items show as `[id] text` with ` (off)` when disabled, separators as `---`, and submenus
        // as `> text` followed by their entries one level deeper.
        out.push_back(fmt::format("{}[{}] {}{}", indent, e.id, e.text, e.enabled ? "" : " (off)"));
        break;
      case TrayMenuEntry::Kind::Submenu:
        out.push_back(fmt::format("{}> {}", indent, e.text));
        render(e.entries, out, depth + 1);
        break;
    }
  }
}

std::vector<std::string> lines(const TrayMenu& menu) {
  std::vector<std::string> out;
  render(menu, out);
  return out;
}

std::vector<std::string> top_level(const TrayMenu& menu) {
  std::vector<std::string> out;
  // Every rendered line starts with an indent, `---`, `[` or `>`, so `l[0]` always exists.
  for (auto& l : lines(menu))
    if (l[0] != ' ') out.push_back(l);
  return out;
}

std::size_t count_submenus(const std::vector<TrayMenuEntry>& entries) {
  std::size_t n = 0;
  // Counts only direct submenus; each bool adds 0 or 1.
  for (auto& e : entries) n += e.kind == TrayMenuEntry::Kind::Submenu;
  return n;
}

TEST(TrayMenu, WithoutPanelsOnlyHeaderOpenAndQuit) {
  // The flagged count must not change an empty menu: both 0 and 3 give the same four lines and the
  // bare summary.
  for (std::size_t flagged : {0u, 3u}) {
    EXPECT_EQ(
        lines(build_tray_menu({}, flagged)),
        (std::vector<std::string>{"[header] Vorn (off)", "---", "[open] Ouvrir Vorn", "[quit] Quitter"}));
    EXPECT_EQ(tray_summary({}, flagged), "Vorn");
  }
}

// A single panel lists at most 40 server submenus at the top level, followed by a disabled more
// item for the rest. For example, 100 servers show 40 and "… et 60 autres".
TEST(TrayMenu, OnePanelListsItsServersDirectlyUpToForty) {
  struct Case {
    std::size_t servers;
    std::size_t submenus;
    std::optional<std::string> more;
  } cases[] = {
      {0, 0, std::nullopt},
      {1, 1, std::nullopt},
      {40, 40, std::nullopt},
      {41, 40, "[more] … et 1 autres (voir la fenêtre) (off)"},
      {100, 40, "[more] … et 60 autres (voir la fenêtre) (off)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.servers);
    TrayMenu menu = build_tray_menu({panel("p1", "Main", c.servers)}, 0);
    EXPECT_EQ(count_submenus(menu), c.submenus);
    auto top = top_level(menu);
    std::vector<std::string> tail = {"---", "[open] Ouvrir Vorn", "[quit] Quitter"};
    if (c.more) tail.insert(tail.begin(), *c.more);
    ASSERT_GE(top.size(), tail.size());
    // Only the last entries are compared, so a more item, when present, must come just before the
    // separator above open and quit.
    EXPECT_EQ(std::vector<std::string>(top.end() - tail.size(), top.end()), tail);
    // `top[0]` is the header, and the server entries start at `top[2]`.
    EXPECT_EQ(top[1], "---");
    if (c.servers) {
      EXPECT_EQ(top[2], "> ⚪ S0");
    }
  }
}

// With two panels, each gets a submenu under its name with `&` doubled. The first panel's 41
// servers become 40 submenus plus a more item with id `more|pa`. The header counts 1 running
// server and 41 offline servers across both panels.
TEST(TrayMenu, SeveralPanelsGetOneSubmenuEachInTheGivenOrder) {
  TrayPanel a = panel("pa", "R&D lab", 41);
  TrayPanel b = panel("pb", "beta", 1, "running");
  TrayMenu menu = build_tray_menu({a, b}, 0);
  EXPECT_EQ(top_level(menu),
            (std::vector<std::string>{"[header] Vorn — 1 en ligne · 41 hors ligne (off)", "---", "> R&&D lab",
                                      "> beta", "---", "[open] Ouvrir Vorn", "[quit] Quitter"}));
  ASSERT_EQ(menu[2].entries.size(), 41u);
  EXPECT_EQ(count_submenus(menu[2].entries), 40u);
  EXPECT_EQ(
      menu[2].entries.back(),
      (TrayMenuEntry{TrayMenuEntry::Kind::Item, "more|pa", "… et 1 autres (voir la fenêtre)", false, {}}));
  // beta's server is running, so start is off and restart and stop are on. Item ids are
  // `power|panel|server|signal`.
  EXPECT_EQ(lines({menu[3]}), (std::vector<std::string>{
                                  "> beta",
                                  "  > 🟢 S0",
                                  "    [power|pb|s0|start] ▶ Démarrer (off)",
                                  "    [power|pb|s0|restart] ↻ Redémarrer",
                                  "    [power|pb|s0|stop] ■ Arrêter",
                              }));
}

// Only `running` and `offline` enable anything: `running` enables restart and stop, `offline`
// enables start. States match exactly, so "Running" and "" get the unknown icon.
TEST(TrayMenu, ServerSubmenuByState) {
  struct Case {
    std::string state;
    std::string icon;
    bool start, restart_stop;
  } cases[] = {
      {"running", "🟢", false, true},   {"offline", "⚪", true, false},
      {"suspended", "🔴", false, false},   {"starting", "🟠", false, false},
      {"stopping", "🟠", false, false}, {"installing", "🟠", false, false},
      {"unknown", "⚫", false, false},     {"", "⚫", false, false},
      {"Running", "⚫", false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.state);
    TrayPanel p = panel("p", "P", 0);
    ServerSummary s = server("abc-1", "Survie", c.state);
    TrayMenuEntry sub = server_submenu(p, s);
    EXPECT_EQ(sub.kind, TrayMenuEntry::Kind::Submenu);
    EXPECT_EQ(sub.text, c.icon + " Survie");
    // Every submenu has exactly the three power items, enabled or not.
    ASSERT_EQ(sub.entries.size(), 3u);
    EXPECT_EQ(sub.entries[0], power_item("p", "abc-1", "start", "▶ Démarrer", c.start));
    EXPECT_EQ(sub.entries[1], power_item("p", "abc-1", "restart", "↻ Redémarrer", c.restart_stop));
    EXPECT_EQ(sub.entries[2], power_item("p", "abc-1", "stop", "■ Arrêter", c.restart_stop));
  }
}

// Players show as count/max only for a running server with an entry under its identifier. `off`
// has 4/8 but is offline, `none` runs without an entry, and a count of 0 still shows.
TEST(TrayMenu, PlayersSuffixOnlyForRunningServersWithAKnownCount) {
  TrayPanel p = panel("p", "P", 0);
  p.players = {{"run", {3, 20}}, {"zero", {0, 10}}, {"off", {4, 8}}};
  struct Case {
    ServerSummary s;
    std::string title;
  } cases[] = {
      {server("run", "Survie", "running"), "🟢 Survie · 3/20"},
      {server("zero", "Créa", "running"), "🟢 Créa · 0/10"},
      {server("off", "Arrêté", "offline"), "⚪ Arrêté"},
      {server("none", "Sans", "running"), "🟢 Sans"},
      {server("x", "R&D", "offline"), "⚪ R&&D"},
  };
  for (auto& c : cases) EXPECT_EQ(server_submenu(p, c.s).text, c.title);
}

TEST(TraySummary, CountsPlayersAndFlaggedStops) {
  TrayPanel one = panel("a", "A", 0);
  one.servers = {server("r1", "r1", "running"), server("r2", "r2", "running"), server("o1", "o1", "offline"),
                 server("st", "st", "starting"), server("su", "su", "suspended")};
  TrayPanel two = panel("b", "B", 0);
  two.servers = {server("r3", "r3", "running"), server("o2", "o2", "offline")};
  // Adds counts under keys `k0`, `k1`…, which name no server. The expected texts show that the
  // summary sums them anyway, for example 2 + 3 = 5.
  auto with_players = [](TrayPanel p, std::vector<std::uint32_t> online) {
    for (std::size_t i = 0; i < online.size(); ++i) p.players[fmt::format("k{}", i)] = {online[i], 50};
    return p;
  };
  // Only running servers count as online and only offline ones as offline; starting and suspended
  // servers count in neither, giving 3 and 2 across both panels. The player word is singular for 0
  // and 1 and plural from 2, and the stop warning appears only when `flagged` is non-zero.
  struct Case {
    std::vector<TrayPanel> panels;
    std::size_t flagged;
    std::string text;
  } cases[] = {
      {{one, two}, 0, "Vorn — 3 en ligne · 2 hors ligne"},
      {{with_players(one, {2}), with_players(two, {3})},
       1,
       "Vorn — 3 en ligne · 2 hors ligne · 5 joueurs · ⚠ 1 arrêt(s)"},
      {{with_players(one, {0})}, 0, "Vorn — 2 en ligne · 1 hors ligne · 0 joueur"},
      {{with_players(one, {1, 0})}, 0, "Vorn — 2 en ligne · 1 hors ligne · 1 joueur"},
      {{with_players(one, {1, 1})}, 0, "Vorn — 2 en ligne · 1 hors ligne · 2 joueurs"},
      {{panel("e", "E", 0)}, 12, "Vorn — 0 en ligne · 0 hors ligne · ⚠ 12 arrêt(s)"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(tray_summary(c.panels, c.flagged), c.text);
    // The menu's first entry is the disabled header carrying the summary text.
    EXPECT_EQ(build_tray_menu(c.panels, c.flagged)[0],
              (TrayMenuEntry{TrayMenuEntry::Kind::Item, "header", c.text, false, {}}));
  }
}

// Every `&` is doubled and nothing else changes; `plain_menu_label` undoes that exactly, and drops
// a single `&` as in `&Ouvrir`.
TEST(TrayMenu, EscapingDoublesAmpersandsOnly) {
  EXPECT_EQ(escape_menu_text(""), "");
  EXPECT_EQ(escape_menu_text("R&D"), "R&&D");
  EXPECT_EQ(escape_menu_text("&&_x&"), "&&&&_x&&");
  // The backend's labels take no mnemonics: what the user reads is the original text.
  for (std::string s : {"R&D", "&&", "a & b", "é&_"}) EXPECT_EQ(plain_menu_label(escape_menu_text(s)), s);
  EXPECT_EQ(plain_menu_label("&Ouvrir"), "Ouvrir");
}

// An id is a choice only on an exact match. A power id needs exactly four `|`-separated fields,
// which may be empty. Extra or missing fields, another letter case, a trailing space, and header
// or more ids all give `Nothing` with empty fields.
TEST(TrayMenu, ChoicesByItemId) {
  struct Case {
    std::string id;
    TrayChoice::Kind kind;
    std::string panel, identifier, signal;
  } cases[] = {
      {"open", TrayChoice::Kind::Open, "", "", ""},
      {"quit", TrayChoice::Kind::Quit, "", "", ""},
      {"power|p-1|abc|start", TrayChoice::Kind::Power, "p-1", "abc", "start"},
      {"power|||", TrayChoice::Kind::Power, "", "", ""},
      {"power|p|abc|stop|x", TrayChoice::Kind::Nothing, "", "", ""},
      {"power|p|abc", TrayChoice::Kind::Nothing, "", "", ""},
      {"Power|p|abc|stop", TrayChoice::Kind::Nothing, "", "", ""},
      {"header", TrayChoice::Kind::Nothing, "", "", ""},
      {"more|p", TrayChoice::Kind::Nothing, "", "", ""},
      {"open ", TrayChoice::Kind::Nothing, "", "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.id);
    TrayChoice t = tray_choice(c.id);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.panel_id, c.panel);
    EXPECT_EQ(t.identifier, c.identifier);
    EXPECT_EQ(t.signal, c.signal);
  }
}

TEST(TrayMenu, EnglishTextsButNotNames) {
  // The language switch applies to the whole process, so it is turned back off before the checks,
  // and later tests see the default language whatever the checks find.
  set_english_ui(true);
  TrayPanel p = panel("p1", "Salle & co", 41, "running");
  p.players = {{"s0", {2, 10}}};
  TrayMenu menu = build_tray_menu({p}, 1);
  std::string summary = tray_summary({p}, 1);
  std::string empty_header = build_tray_menu({}, 0)[0].text;
  set_english_ui(false);

  // 41 running servers, the 2 players from the map, and the 1 flagged stop; the panel name is not
  // translated.
  EXPECT_EQ(summary, "Vorn — 41 online · 0 offline · 2 players · ⚠ 1 stop(s)");
  EXPECT_EQ(empty_header, "Vorn");
  auto top = top_level(menu);
  EXPECT_EQ(std::vector<std::string>(top.end() - 4, top.end()),
            (std::vector<std::string>{"[more] … and 1 more (see the window) (off)", "---", "[open] Open Vorn",
                                      "[quit] Quit"}));
  EXPECT_EQ(menu[2].text, "🟢 S0 · 2/10");
  EXPECT_EQ(menu[2].entries[0].text, "▶ Start");
  EXPECT_EQ(menu[2].entries[1].text, "↻ Restart");
  EXPECT_EQ(menu[2].entries[2].text, "■ Stop");
}

struct PixelCounts {
  std::size_t red = 0, white = 0, untouched = 0;
};

// Each 4-byte pixel is compared with the two badge colours and with the fill in all four channels.
// Any other pixel, such as a blended one, falls into no count.
PixelCounts count(const TrayImage& img, std::uint8_t fill) {
  PixelCounts c;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    std::array<std::uint8_t, 4> px{img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
    if (px == std::array<std::uint8_t, 4>{0xe5, 0x48, 0x4d, 0xff})
      ++c.red;
    else if (px == std::array<std::uint8_t, 4>{0xff, 0xff, 0xff, 0xff})
      ++c.white;
    else if (px == std::array<std::uint8_t, 4>{fill, fill, fill, fill})
      ++c.untouched;
  }
  return c;
}

TrayImage image(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0x10) {
  // `w * h * 4` is computed in `size_t`, so large images do not overflow 32-bit arithmetic.
  return TrayImage{std::vector<std::uint8_t>(std::size_t{w} * h * 4, fill), w, h};
}

TEST(TrayBadge, PixelCounts) {
  TrayImage img = image(32, 32);
  draw_tray_badge(img);
  // On 32 × 32, exactly 226 pixels change (156 red, 70 white), and every other pixel keeps the
  // fill.
  PixelCounts c = count(img, 0x10);
  EXPECT_EQ(c.red, 156u);
  EXPECT_EQ(c.white, 70u);
  EXPECT_EQ(c.untouched, 32u * 32 - 156 - 70);
  // The badge sits in the bottom-right corner, centred on (23.96, 23.96): the top-left stays as it was.
  EXPECT_EQ(img.rgba[0], 0x10);
  // Reads the first channel of pixel (x, y), rows first.
  auto at = [&](int x, int y) { return img.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(at(23, 23), 0xe5);
  EXPECT_EQ(at(31, 23), 0xff);  // 7.54 from the centre: the white ring
  EXPECT_EQ(at(14, 23), 0x10);  // 9.46 from the centre: outside
}

TEST(TrayBadge, SmallAndOddImages) {
  // 16 × 16: r = 3.52 around (11.48, 11.48), the ring out to 5.02.
  TrayImage sixteen = image(16, 16);
  draw_tray_badge(sixteen);
  auto px = [&](int x, int y) { return sixteen.rgba[(y * 16 + x) * 4]; };
  EXPECT_EQ(px(11, 11), 0xe5);  // 0.03 from the centre
  EXPECT_EQ(px(8, 11), 0xe5);   // 2.98
  EXPECT_EQ(px(7, 11), 0xff);   // 3.98
  EXPECT_EQ(px(15, 11), 0xff);  // 4.02
  EXPECT_EQ(px(6, 11), 0xff);   // 4.98
  EXPECT_EQ(px(5, 11), 0x10);   // 5.98: outside

  // No pixels: nothing drawn. A buffer of the wrong length is left alone.
  TrayImage empty = image(0, 5);
  draw_tray_badge(empty);
  EXPECT_TRUE(empty.rgba.empty());
  // A 2 × 2 image needs 16 bytes, so a 10-byte buffer does not match its size.
  TrayImage wrong{std::vector<std::uint8_t>(10, 0x10), 2, 2};
  draw_tray_badge(wrong);
  EXPECT_EQ(wrong.rgba, std::vector<std::uint8_t>(10, 0x10));
  // 1 × 1: the radius is at least 3, centred at (-3, -3), so the pixel lies beyond the ring.
  TrayImage one = image(1, 1);
  draw_tray_badge(one);
  EXPECT_EQ(count(one, 0x10).untouched, 1u);
}

TEST(TrayBadge, OnlyWhileStopsAreFlagged) {
  TrayImage base = image(32, 32);
  // With no flagged stop, the icon equals the base image; with any, a badged copy is returned.
  EXPECT_EQ(tray_icon_image(base, 0), base);
  TrayImage badged = tray_icon_image(base, 2);
  EXPECT_EQ(count(badged, 0x10).red, 156u);
  EXPECT_EQ(count(base, 0x10).untouched, 32u * 32);  // the base image itself is never drawn on
}

}  // namespace
