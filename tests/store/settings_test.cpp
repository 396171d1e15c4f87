/*
 * Checks the application settings: the indented settings.json and compact forms, reading with
 * defaults for absent fields, the limits enforced by check_settings, and the get_settings and
 * save_settings commands that reach a Monitor registered with the app. The fixture resets the
 * process-wide English interface flag around each case, because saving a language switches it.
 * manage_monitor registers a Monitor built from given settings, and without one both commands
 * answer a missing-state error. A save that fails at decoding, checking or writing leaves the
 * file, the running copy and the interface language as they were.
 */
#include <gtest/gtest.h>

#include "i18n/english_ui.h"
#include "monitor/monitor.h"
#include "store/settings.h"
#include "store_fixture.h"
#include "util/json_read.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

class SettingsTest : public StoreTest {
 protected:
  // The English flag is shared by the whole process, so it is reset before and after every case to
  // keep one case's language from reaching the next.
  void SetUp() override {
    StoreTest::SetUp();
    set_english_ui(false);
  }
  void TearDown() override {
    set_english_ui(false);
    StoreTest::TearDown();
  }
  // Registers the monitor with the app so commands find it as the `monitor` state; the returned
  // pointer lets a case read or replace that state directly.
  std::shared_ptr<Monitor> manage_monitor(Settings s = {}) {
    auto m = std::make_shared<Monitor>(std::move(s));
    app_->manage(m);
    return m;
  }
};

const std::string kDefaultFile = R"({
  "notify_stopped": true,
  "notify_started": true,
  "close_to_tray": true,
  "muted": [],
  "player_sources": {},
  "pinned": [],
  "theme": "system",
  "language": "fr"
})";

const std::string kDefaultCompact =
    R"({"notify_stopped":true,"notify_started":true,"close_to_tray":true,"muted":[],"player_sources":{},"pinned":[],"theme":"system","language":"fr"})";

// muted keeps its duplicate, player_sources come out in byte order so "A/x" precedes "a/x", and an
// absent host or port is written as null.
const std::string kFullFile = R"({
  "notify_stopped": false,
  "notify_started": true,
  "close_to_tray": false,
  "muted": [
    "p1/s1",
    "p1/s1"
  ],
  "player_sources": {
    "A/x": {
      "kind": "console",
      "host": null,
      "port": null
    },
    "a/x": {
      "kind": "mcquery",
      "host": "play.example.org",
      "port": 25565
    }
  },
  "pinned": [
    "p2/abc"
  ],
  "theme": "dark",
  "language": "en"
})";

// The sources are inserted out of byte order to show that the map's ordering, not insertion order,
// decides the written order.
Settings full_record() {
  Settings s;
  s.notify_stopped = false;
  s.close_to_tray = false;
  s.muted = {"p1/s1", "p1/s1"};
  s.player_sources["a/x"] = {PlayerSourceKind::Mcquery, "play.example.org", 25565};
  s.player_sources["A/x"] = {PlayerSourceKind::Console, std::nullopt, std::nullopt};
  s.pinned = {"p2/abc"};
  s.theme = Theme::Dark;
  s.language = Language::En;
  return s;
}

// The compact form is written into a caller-supplied string, and the file form must round-trip
// through save and load to an equal record.
TEST_F(SettingsTest, FormsAreWrittenExactly) {
  EXPECT_EQ(settings_file_text(Settings{}), kDefaultFile);
  std::string compact;
  settings_json(Settings{}, compact);
  EXPECT_EQ(compact, kDefaultCompact);

  ASSERT_TRUE(save_settings_file(dir_, full_record()));
  EXPECT_EQ(get("settings.json"), kFullFile);
  EXPECT_EQ(*load_settings(dir_), full_record());
  std::string full;
  settings_json(full_record(), full);
  EXPECT_EQ(
      full,
      R"({"notify_stopped":false,"notify_started":true,"close_to_tray":false,"muted":["p1/s1","p1/s1"],)"
      R"("player_sources":{"A/x":{"kind":"console","host":null,"port":null},"a/x":{"kind":"mcquery",)"
      R"("host":"play.example.org","port":25565}},"pinned":["p2/abc"],"theme":"dark","language":"en"})");
}

// An absent settings.json yields the defaults and load_settings does not create the file.
TEST_F(SettingsTest, NoFileGivesTheDefaultsAndWritesNothing) {
  EXPECT_EQ(*load_settings(dir_), Settings{});
  EXPECT_FALSE(exists("settings.json"));
}

// Unknown keys are ignored, including "Theme" with another case, a repeated key inside
// player_sources replaces the earlier entry instead of failing, a null host and port equal absent
// ones, an empty array reads as defaults, and enum names match case-sensitively.
TEST_F(SettingsTest, ReadingRules) {
  Settings dark;
  dark.theme = Theme::Dark;
  Settings source_only_kind;
  source_only_kind.player_sources["p/s"] = {PlayerSourceKind::A2s, std::nullopt, std::nullopt};
  Settings later_source;
  // Reading does not apply check_settings, so an empty host and port 0 are accepted here.
  later_source.player_sources["p/s"] = {PlayerSourceKind::Bedrock, "", 0};
  struct Case {
    std::string file;
    std::optional<Settings> record;  // or the message below
    std::string message;
  } cases[] = {
      {"{}", Settings{}, ""},
      {R"({"theme":"dark"})", dark, ""},
      {R"({"theme":"dark","other":{"x":[null,1.5]},"Theme":"light"})", dark, ""},
      {R"({"player_sources":{"p/s":{"kind":"a2s"}}})", source_only_kind, ""},
      {R"({"player_sources":{"p/s":{"kind":"a2s"},"p/s":{"kind":"bedrock","host":"","port":0}}})",
       later_source, ""},
      {R"({"player_sources":{"p/s":{"kind":"a2s","host":null,"port":null}}})", source_only_kind, ""},
      {R"({"theme":"Dark"})", std::nullopt,
       "settings.json illisible : unknown variant `Dark`, expected one of `system`, `light`, `dark` at line "
       "1 "
       "column 16"},
      {R"({"language":"de"})", std::nullopt,
       "settings.json illisible : unknown variant `de`, expected one of `fr`, `en` at line 1 column 17"},
      {R"({"theme":null})", std::nullopt,
       "settings.json illisible : invalid type: null, expected enum Theme at line 1 column 14"},
      {R"({"notify_stopped":1})", std::nullopt,
       "settings.json illisible : invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"muted":null})", std::nullopt,
       "settings.json illisible : invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"theme":"dark","theme":"dark"})", std::nullopt,
       "settings.json illisible : duplicate field `theme` at line 1 column 24"},
      {"\xEF\xBB\xBF{}", std::nullopt, "settings.json illisible : expected value at line 1 column 1"},
      {"", std::nullopt, "settings.json illisible : EOF while parsing a value at line 1 column 0"},
      {"{} x", std::nullopt, "settings.json illisible : trailing characters at line 1 column 4"},
      {"[]", Settings{}, ""},
      {R"({"player_sources":{"p/s":{"port":70000}}})", std::nullopt,
       "settings.json illisible : invalid value: integer `70000`, expected u16 at line 1 column 39"},
      {R"({"player_sources":{"p/s":{"port":-1}}})", std::nullopt,
       "settings.json illisible : invalid value: integer `-1`, expected u16 at line 1 column 36"},
      {R"({"player_sources":{"p/s":{"port":25565.0}}})", std::nullopt,
       "settings.json illisible : invalid type: floating point `25565.0`, expected u16 at line 1 column 41"},
      {R"({"player_sources":{"p/s":{"kind":"A2S"}}})", std::nullopt,
       "settings.json illisible : unknown variant `A2S`, expected one of `auto`, `a2s`, `mcquery`, `mcslp`, "
       "`bedrock`, `console` at line 1 column 39"},
      {R"({"player_sources":{"p/s":{"kind":"a2s","kind":"a2s"}}})", std::nullopt,
       "settings.json illisible : duplicate field `kind` at line 1 column 46"},
      {"{\"muted\":[\"\xff\"]}", std::nullopt, "stream did not contain valid UTF-8"},
  };
  for (auto& c : cases) {
    put("settings.json", c.file);
    auto r = load_settings(dir_);
    if (c.record) {
      ASSERT_TRUE(r) << c.file << ": " << r.error();
      EXPECT_EQ(*r, *c.record) << c.file;
    } else {
      ASSERT_FALSE(r) << c.file;
      EXPECT_EQ(r.error(), c.message) << c.file;
    }
  }
}

TEST_F(SettingsTest, BundleValueMayBeNull) {
  // settings_from_bundle reads an optional record: a JSON null gives an empty optional rather than
  // an error.
  auto none = read_text_as<std::optional<Settings>>("null", settings_from_bundle);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some = read_text_as<std::optional<Settings>>(R"({"language":"en"})", settings_from_bundle);
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->language, Language::En);
}

// check_settings returns its first fault, in this order: the muted count, the pinned count, then
// muted entries before the player_sources count. An entry with no slash gives "Entrée de serveur
// invalide", while a bad part around a single slash, as in "a/b/c", "/b" or "a_x/b", gives
// "Identifiant invalide".
TEST_F(SettingsTest, Checks) {
  auto many = [](std::size_t n, std::string entry) { return std::vector<std::string>(n, entry); };
  auto with = [](auto&& change) {
    Settings s;
    change(s);
    return s;
  };
  // Builds settings with one Auto source. Hosts up to 253 characters pass, as do host:port and
  // bare IPv6 text, while brackets, spaces, non-ASCII letters and the empty string are refused;
  // port 0 fails and 65535 passes.
  auto source = [](std::string key, std::optional<std::string> host, std::optional<std::uint16_t> port) {
    Settings s;
    s.player_sources[key] = {PlayerSourceKind::Auto, std::move(host), port};
    return s;
  };
  std::map<std::string, PlayerSource> sources_5001;
  // 5001 default entries whose keys have no slash, so the count must be checked before any key's
  // shape.
  for (int i = 0; i < 5001; ++i) sources_5001["bad" + std::to_string(i)] = {};
  struct Case {
    Settings s;
    std::string message;  // empty: passes
  } cases[] = {
      {Settings{}, ""},
      {with([&](Settings& s) { s.muted = many(5000, "p/s"); }), ""},
      {with([&](Settings& s) { s.muted = many(5001, "malformed"); }), "Trop de serveurs en sourdine"},
      {with([&](Settings& s) { s.pinned = many(5000, "p/s"); }), ""},
      {with([&](Settings& s) {
         // The malformed muted entry would fail too, but the pinned count is checked first.
         s.muted = {"malformed"};
         s.pinned = many(5001, "p/s");
       }),
       "Trop de serveurs épinglés"},
      {with([&](Settings& s) {
         // An entry with no slash fails its shape check even after a valid one.
         s.muted = {"p/s", "nosep"};
       }),
       "Entrée de serveur invalide"},
      {with([&](Settings& s) { s.pinned = {"nosep"}; }), "Entrée de serveur invalide"},
      {with([&](Settings& s) { s.muted = {"a/b/c"}; }), "Identifiant invalide"},
      {with([&](Settings& s) { s.muted = {"/b"}; }), "Identifiant invalide"},
      {with([&](Settings& s) { s.pinned = {"a/"}; }), "Identifiant invalide"},
      {with([&](Settings& s) { s.muted = {"a_x/b"}; }), "Identifiant invalide"},
      {with([&](Settings& s) {
         // The bad muted entry is reported before the player_sources count.
         s.muted = {"a/b/c"};
         s.player_sources = sources_5001;
       }),
       "Identifiant invalide"},
      {with([&](Settings& s) { s.player_sources = sources_5001; }),
       "Trop de serveurs configurés pour les joueurs"},
      {source("nosep", std::nullopt, std::nullopt), "Source de joueurs invalide"},
      {source("p/s/t", std::nullopt, std::nullopt), "Identifiant invalide"},
      {source("p/s", std::string(253, 'h'), 1), ""},
      {source("p/s", std::string(254, 'h'), 1), "Adresse de serveur invalide"},
      {source("p/s", "10.0.0.1:27015", std::nullopt), ""},
      {source("p/s", "::1", std::nullopt), ""},
      {source("p/s", "mc_host-1.example.org", std::nullopt), ""},
      {source("p/s", "[::1]", std::nullopt), "Adresse de serveur invalide"},
      {source("p/s", "a b", std::nullopt), "Adresse de serveur invalide"},
      {source("p/s", "é", std::nullopt), "Adresse de serveur invalide"},
      {source("p/s", "", std::nullopt), "Adresse de serveur invalide"},
      {source("p/s", std::nullopt, 0), "Port invalide"},
      {source("p/s", std::nullopt, 65535), ""},
  };
  int i = 0;
  for (auto& c : cases) {
    auto r = check_settings(c.s);
    EXPECT_EQ(r ? "" : r.error(), c.message) << "case " << i;
    ++i;
  }
  // Entries are tested in ascending key order: "A..." before "a...".
  Settings two;
  // Port 0 would fail too, but "A/s" sorts first and its bad host is reported.
  two.player_sources["a/s"] = {PlayerSourceKind::Auto, std::nullopt, 0};
  two.player_sources["A/s"] = {PlayerSourceKind::Auto, "bad host", std::nullopt};
  EXPECT_EQ(check_settings(two).error(), "Adresse de serveur invalide");
}

TEST_F(SettingsTest, CommandsReadAndInstallTheRunningCopy) {
  auto monitor = manage_monitor();
  Answer r = call("get_settings");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, kDefaultCompact);
  EXPECT_FALSE(exists("settings.json"));

  // Only `language`: every other field back to its default, the file written, English on.
  store_settings(*monitor, full_record());
  set_english_ui(false);
  // Only language is sent, yet every other field returns to its default, so the sent object
  // replaces the running settings instead of merging into them; the unknown "beyond" key is
  // ignored.
  r = call("save_settings", {{"settings", {{"language", "en"}, {"beyond", 1}}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  // Saving "en" turns the English interface on even though it was switched off just before.
  EXPECT_TRUE(english_ui());
  Settings en;
  en.language = Language::En;
  EXPECT_EQ(settings_snapshot(*monitor), en);
  EXPECT_EQ(get("settings.json"), settings_file_text(en));
  EXPECT_EQ(call("get_settings").text,
            R"({"notify_stopped":true,"notify_started":true,"close_to_tray":true,"muted":[],)"
            R"("player_sources":{},"pinned":[],"theme":"system","language":"en"})");

  // Player sources come back in byte order, each with its three keys.
  r = call("save_settings",
           {{"settings", {{"player_sources", {{"b/x", {{"kind", "auto"}}}, {"B/x", {{"port", 7}}}}}}}});
  ASSERT_TRUE(r.ok) << r.text;
  // This save omits language, so it falls back to "fr" and the English interface goes off again.
  EXPECT_FALSE(english_ui());
  EXPECT_EQ(
      call("get_settings").text,
      R"({"notify_stopped":true,"notify_started":true,"close_to_tray":true,"muted":[],"player_sources":)"
      R"({"B/x":{"kind":"auto","host":null,"port":7},"b/x":{"kind":"auto","host":null,"port":null}},)"
      R"("pinned":[],"theme":"system","language":"fr"})");

  // An empty object saves the defaults, written exactly as kDefaultFile.
  r = call("save_settings", {{"settings", json::object()}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(get("settings.json"), kDefaultFile);
}

// The first save gives a known file and running copy; every refused case must keep both and leave
// the interface French. The last case decodes but fails the check on "p1", so its language change
// is not applied either.
TEST_F(SettingsTest, RefusedSavesChangeNothing) {
  auto monitor = manage_monitor();
  ASSERT_TRUE(call("save_settings", {{"settings", {{"theme", "dark"}}}}).ok);
  const std::string file = get("settings.json");
  const std::string running = call("get_settings").text;
  struct Case {
    json args;
    std::string message;
  } cases[] = {
      {json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key "
       "settings"},
      {{{"settings", {{"theme", "DARK"}}}},
       "invalid args `settings` for command `save_settings`: unknown variant `DARK`, expected one of "
       "`system`, "
       "`light`, `dark`"},
      {{{"settings", {{"muted", nullptr}}}},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected a sequence"},
      {{{"settings", 3}},
       "invalid args `settings` for command `save_settings`: invalid type: integer `3`, expected struct "
       "Settings"},
      {{{"settings", {{"muted", {"p1"}}, {"language", "en"}}}}, "Entrée de serveur invalide"},
  };
  for (auto& c : cases) {
    Answer r = call("save_settings", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), c.message);
    EXPECT_EQ(get("settings.json"), file);
    EXPECT_EQ(call("get_settings").text, running);
    EXPECT_FALSE(english_ui());
  }

  // A write that fails answers the system's text and installs nothing.
  std::filesystem::remove(dir_ / "settings.json");
  // block leaves something at that path that cannot be written as a file, and the OS message comes
  // back as the answer.
  block("settings.json");
  Answer r = call("save_settings", {{"settings", {{"language", "en"}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value(), "Is a directory (os error 21)");
  EXPECT_EQ(call("get_settings").text, running);
  EXPECT_FALSE(english_ui());
}

// No monitor is registered here, so both commands fail with the missing-state message and no file
// is written.
TEST_F(SettingsTest, WithoutTheMonitorTheCommandsAnswerTheMissingState) {
  for (auto name : {"get_settings", "save_settings"}) {
    Answer r = call(name, {{"settings", json::object()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), fmt::format("state `monitor` is not available for command `{}`", name));
  }
  EXPECT_FALSE(exists("settings.json"));
}

}  // namespace
