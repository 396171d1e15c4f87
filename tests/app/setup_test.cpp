#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>

#include "alerts/state.h"
#include "app/setup.h"
#include "automations/runner.h"
#include "i18n/english_ui.h"
#include "monitor/monitor.h"
#include "peers/game_server.h"
#include "store/store_fixture.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/settle.h"

using namespace vorn;
using namespace vorn::test;

namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

std::string event_object(std::uint64_t at, const std::string& kind = "stopped") {
  return R"({"at":)" + std::to_string(at) + R"(,"panelId":"p1","panelName":"Panel","identifier":"a",)" +
         R"("serverName":"Survie","kind":")" + kind + R"(","detail":null})";
}
std::string event_array(std::uint64_t at) {
  return "[" + std::to_string(at) + R"(,"p1","Panel","a","Survie","action","restart"])";
}
std::string sample(std::uint64_t at) {
  return R"({"at":)" + std::to_string(at) +
         R"(,"online":1,"total":2,"cpu":12.5,"memoryBytes":3,"players":4})";
}
std::string join(const std::vector<std::string>& items) {
  std::string out = "[";
  for (auto& i : items) out += (out.size() > 1 ? "," : "") + i;
  return out + "]";
}

class SetupTest : public StoreTest {
 protected:
  // The program's desktop, with a tray that takes the icon unless told otherwise.
  void SetUp() override {
    StoreTest::SetUp();
    desk_ = std::make_shared<DesktopApp>();
    app_ = desk_;
  }
  void TearDown() override {
    clock_->cancel_sleepers();
    set_english_ui(false);
    StoreTest::TearDown();
  }
  // Runs the setup step and lets the monitor loop, the automations tick and the players watch reach their
  // first sleeps (so that the end of the test can drop them); gives what the step wrote to standard error.
  std::string run_setup() {
    testing::internal::CaptureStderr();
    setup(*app_, clock_);
    std::string err = testing::internal::GetCapturedStderr();
    first_pass_ = clock_->wait_for_sleepers(3);
    EXPECT_TRUE(first_pass_) << "the monitor loop, the automations tick or the players watch did not start";
    return err;
  }
  std::shared_ptr<Monitor> monitor() { return app_->state<Monitor>(); }
  // A fresh data directory and application for the next case of a table.
  void next_case() {
    TearDown();
    SetUp();
    clock_ = std::make_shared<ManualClock>(kNow);
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNow);
  std::optional<MonoTime> first_pass_;
  std::shared_ptr<DesktopApp> desk_;
};

TEST_F(SetupTest, SettingsAndLanguage) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // settings.json, or none
    bool english;
    const char* stderr_starts;  // empty: nothing written
  } cases[] = {
      {"missing", std::nullopt, false, ""},
      {"english", R"({"language": "en", "close_to_tray": false})", true, ""},
      {"french", R"({"language": "fr"})", false, ""},
      {"not json", "{\"language\": \"en\",", false,
       "settings.json mis de côté sous settings.json.bad : settings.json illisible : "},
      {"not utf-8", "{\"theme\": \"\xff\"}", false, "settings.json mis de côté sous settings.json.bad : "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    set_english_ui(!c.english);
    if (c.file) put("settings.json", *c.file);
    std::string err = run_setup();

    ASSERT_TRUE(monitor());
    EXPECT_EQ(english_ui(), c.english);
    Settings s = settings_snapshot(*monitor());
    EXPECT_EQ(s.language == Language::En, c.english);
    EXPECT_EQ(s.close_to_tray, std::string(c.name) != "english");
    if (!*c.stderr_starts) {
      EXPECT_EQ(err, "");
      continue;
    }
    // The unreadable file is kept, byte for byte, where the next save cannot replace it.
    EXPECT_EQ(err.rfind(c.stderr_starts, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(exists("settings.json"));
    EXPECT_EQ(get("settings.json.bad"), *c.file);
  }
}

TEST_F(SetupTest, HistoryFilesGoodMissingCorruptAndOversize) {
  std::vector<std::string> events;
  for (std::uint64_t i = 0; i < 501; ++i) events.push_back(i % 2 ? event_array(i) : event_object(i));
  std::vector<std::string> samples;
  for (std::uint64_t i = 0; i < 300; ++i) samples.push_back(sample(kNow - 7000 + i));
  samples.push_back(sample(kNow + 1));     // from the future
  samples.push_back(sample(kNow - 7200));  // exactly two hours old: kept

  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> content;  // none: missing
    std::optional<std::uint64_t> oversize;
    std::size_t kept;
    const char* stderr_line;  // empty: nothing written and the file stays; else it goes aside as .bad
  } cases[] = {
      {"events good", "events.json", join(events), {}, 500, ""},
      {"events missing", "events.json", std::nullopt, {}, 0, ""},
      {"events not json",
       "events.json",
       "[{\"at\":",
       {},
       0,
       "events.json mis de côté sous events.json.bad : illisible : EOF while parsing a value at line 1 "
       "column "
       "7\n"},
      {"events trailing",
       "events.json",
       "[] x",
       {},
       0,
       "events.json mis de côté sous events.json.bad : illisible : trailing characters at line 1 column 4\n"},
      {"events not an array",
       "events.json",
       "{}",
       {},
       0,
       "events.json mis de côté sous events.json.bad : illisible : invalid type: map, expected a sequence at "
       "line 1 column 1\n"},
      {"events some unreadable",
       "events.json",
       join({event_object(1), R"({"at":2,"at":3})", event_object(4, "exploded"), event_array(5),
             R"({"at":-1,"panelId":"p"})"}),
       {},
       2,
       "events.json mis de côté sous events.json.bad : 3 entrée(s) illisible(s) laissée(s) de côté\n"},
      {"events oversize", "events.json", "", std::uint64_t(64u << 20) + 1, 0,
       "events.json mis de côté sous events.json.bad : illisible : fichier trop volumineux (plus de 64 "
       "Mio)\n"},
      {"home good", "home-history.json", join(samples), {}, 240, ""},
      {"home some unreadable",
       "home-history.json",
       join({sample(kNow), R"({"at":1,"online":1,"total":1,"cpu":"x","memoryBytes":1,"players":1})"}),
       {},
       1,
       "home-history.json mis de côté sous home-history.json.bad : 1 entrée(s) illisible(s) laissée(s) de "
       "côté\n"},
      {"home corrupt",
       "home-history.json",
       "\x01",
       {},
       0,
       "home-history.json mis de côté sous home-history.json.bad : illisible : expected value at line 1 "
       "column "
       "1\n"},
      {"players good",
       "player-history.json",
       R"({"p1/a":[[1699999200,4,9,3,20],{"max":8,"samples":1,"sum":2,"peak":2,"hour":1700002800}],"p1/b":[]})",
       {},
       2,
       ""},
      {"players some unreadable",
       "player-history.json",
       R"({"p1/a":[[1699999200,-4,9,3,20],[3600,1,1,1,1]],"p1/b":{"x":1},"p1/c":[{"hour":1,"peak":1}]})",
       {},
       1,
       "player-history.json mis de côté sous player-history.json.bad : 3 entrée(s) illisible(s) laissée(s) "
       "de "
       "côté\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    if (c.content) put(c.file, *c.content);
    if (c.oversize) std::filesystem::resize_file(dir_ / c.file, *c.oversize);
    std::string err = run_setup();
    auto m = monitor();
    ASSERT_TRUE(m);

    std::size_t kept = 0;
    if (c.file == std::string("events.json")) {
      kept = m->event_log.entries.size();
      EXPECT_EQ(m->event_log.path, dir_ / "events.json");
    } else if (c.file == std::string("home-history.json")) {
      kept = m->home_history.size();
      EXPECT_EQ(m->data_directory, dir_);
    } else {
      for (auto& [key, list] : m->players_history.buckets) kept += list.size();
      EXPECT_EQ(m->players_history.path, dir_ / "player-history.json");
      EXPECT_FALSE(m->players_history.changed);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(err, c.stderr_line);
    if (!*c.stderr_line) {
      EXPECT_EQ(exists(c.file), c.content.has_value());
      continue;
    }
    EXPECT_FALSE(exists(c.file));
    EXPECT_TRUE(exists(c.file + ".bad"));
    if (!c.oversize) {
      EXPECT_EQ(get(c.file + ".bad"), *c.content);
    }
  }
}

TEST_F(SetupTest, KeptRecordsAndWhatTheMonitorStartsWith) {
  std::vector<std::string> events;
  for (std::uint64_t i = 0; i < 501; ++i) events.push_back(event_object(i));
  put("events.json", join(events));
  std::vector<std::string> samples;
  for (std::uint64_t i = 0; i < 300; ++i) samples.push_back(sample(kNow - 299 + i));
  put("home-history.json",
      join({sample(kNow - 7200), sample(kNow + 1), join({}).substr(0, 0) + sample(kNow)}));
  put("player-history.json", R"({"p1/a":[[1699999200,4,9,3,20]]})");
  EXPECT_EQ(run_setup(), "");
  auto m = monitor();
  ASSERT_TRUE(m);

  // The last 500 events in file order: the first of the file is gone.
  ASSERT_EQ(m->event_log.entries.size(), 500u);
  EXPECT_EQ(m->event_log.entries.front().at, 1u);
  EXPECT_EQ(m->event_log.entries.back().at, 500u);
  EXPECT_FALSE(m->event_log.entries.front().detail);
  // Samples from now - 7200 to now, both ends included.
  ASSERT_EQ(m->home_history.size(), 2u);
  EXPECT_EQ(m->home_history[0].at, kNow - 7200);
  EXPECT_EQ(m->home_history[1].at, kNow);
  EXPECT_EQ(m->home_history[1].cpu, 12.5);
  EXPECT_EQ(m->players_history.buckets.at("p1/a").front(), (Bucket{1699999200, 4, 9, 3, 20}));

  // The webhook client: 10 seconds in all, no redirect followed, the program's user agent.
  ASSERT_TRUE(m->alerts->client);
  EXPECT_EQ(m->alerts->client->options().timeout, std::chrono::seconds(10));
  EXPECT_EQ(m->alerts->client->options().redirects, http::Redirects::None);
  EXPECT_EQ(m->alerts->client->options().user_agent, "Vorn/1.0.1");
  EXPECT_TRUE(m->tray_present);

  // The monitor loop runs on the monitor's clock; its first pass is 3 seconds away.
  ASSERT_TRUE(first_pass_);
  EXPECT_EQ(*first_pass_ - clock_->mono_now(), std::chrono::seconds(3));
}

TEST_F(SetupTest, TrayIconInTheChosenLanguageOrALineWhenThereIsNone) {
  struct Case {
    const char* name;
    const char* settings;
    std::optional<std::string> refuse;  // the tray's refusal
    bool with_tray = true;
    std::vector<std::string> menu;  // texts of the initial menu
    const char* err;
  } cases[] = {
      {"french", "{}", std::nullopt, true, {"Vorn", "", "Ouvrir Vorn", "Quitter"}, ""},
      {"english", R"({"language":"en"})", std::nullopt, true, {"Vorn", "", "Open Vorn", "Quit"}, ""},
      {"refused", "{}", "pas de place", true, {}, "zone de notification indisponible : pas de place\n"},
      {"no tray host",
       "{}",
       std::nullopt,
       false,
       {},
       "zone de notification indisponible : aucune zone de notification sur ce bureau\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    put("settings.json", c.settings);
    desk_->desk.tray.refuse = c.refuse;
    desk_->desk.with_tray = c.with_tray;
    EXPECT_EQ(run_setup(), c.err);
    EXPECT_EQ(monitor()->tray_present, c.menu.size() > 0);
    if (c.menu.empty()) continue;
    const TrayDescription& desc = *desk_->desk.tray.created;
    EXPECT_EQ(desc.id, "main");
    EXPECT_EQ(desc.tooltip, "Vorn");
    EXPECT_FALSE(desc.menu_on_left_click);
    std::vector<std::string> texts;
    for (auto& e : desc.menu) texts.push_back(e.text);
    EXPECT_EQ(texts, c.menu);
  }
}

TEST_F(SetupTest, LastTwoHundredFortySamplesOfTheWindow) {
  std::vector<std::string> samples;
  for (std::uint64_t i = 0; i < 300; ++i) samples.push_back(sample(kNow - 299 + i));
  put("home-history.json", join(samples));
  EXPECT_EQ(run_setup(), "");
  auto m = monitor();
  ASSERT_EQ(m->home_history.size(), 240u);
  EXPECT_EQ(m->home_history.front().at, kNow - 239);
  EXPECT_EQ(m->home_history.back().at, kNow);
}

TEST_F(SetupTest, AnEarlierSetAsideFileIsNotReplaced) {
  put("events.json.bad", "first");
  put("events.json", "second");
  std::string err = run_setup();
  EXPECT_EQ(get("events.json.bad"), "first");
  EXPECT_EQ(get("events.json.bad.2"), "second");
  EXPECT_EQ(err.rfind("events.json mis de côté sous events.json.bad.2 : ", 0), 0u) << err;
}

TEST_F(SetupTest, NoSetAsideFileIsEverReplaced) {
  // 999 earlier files: events.json.bad, then .bad.2 to .bad.999.
  put("events.json.bad", "bad 1");
  for (int n = 2; n <= 999; ++n) put("events.json.bad." + std::to_string(n), "bad " + std::to_string(n));
  put("events.json", "latest");
  std::string err = run_setup();
  EXPECT_EQ(get("events.json.bad"), "bad 1");
  for (int n = 2; n <= 999; ++n)
    ASSERT_EQ(get("events.json.bad." + std::to_string(n)), "bad " + std::to_string(n));
  EXPECT_EQ(get("events.json.bad.1000"), "latest");
  EXPECT_EQ(err.rfind("events.json mis de côté sous events.json.bad.1000 : ", 0), 0u) << err;
}

}  // namespace

namespace {

TEST_F(SetupTest, AlertBookAndAutomations) {
  struct Case {
    const char* name;
    std::optional<std::string> alerts, automations;
    std::size_t rules, runs;
    std::vector<std::string> stderr_starts;  // one per line written
  } cases[] = {
      {"missing", std::nullopt, std::nullopt, 0, 0, {}},
      {"good",
       R"({"rules":[{"id":"r1","name":"A","metric":"stopped","all_servers":true}]})",
       R"([{"id":"a1","name":"N","trigger":{"kind":"manual"},"steps":[{"kind":"notify","message":"x"}]}])",
       1,
       1,
       {}},
      {"unreadable",
       R"({"rules":[{"id":"r1"}]})",
       R"([{"id":"a1","name":"N","trigger":{"kind":"hourly"},"steps":[]}])",
       0,
       0,
       {"règles d'alerte illisibles : alerts.json illisible : missing field `name`",
        "alerts.json mis de côté sous alerts.json.bad : ",
        "automatisations illisibles : automations.json illisible : unknown variant `hourly`",
        "automations.json mis de côté sous automations.json.bad : "}},
  };
  for (auto& c : cases) {
    if (c.alerts) put("alerts.json", *c.alerts);
    if (c.automations) put("automations.json", *c.automations);
    std::string err = run_setup();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < err.size();) {
      auto end = err.find('\n', at);
      std::string line = err.substr(at, end - at);
      if (line.rfind("zone de notification", 0) != 0) lines.push_back(line);
      at = end == std::string::npos ? err.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), c.stderr_starts.size()) << c.name << ": " << err;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind(c.stderr_starts[i], 0), 0u) << c.name << ": " << lines[i];
    EXPECT_EQ(alert_book_snapshot(*monitor()->alerts).rules.size(), c.rules) << c.name;
    auto runner = app_->state<Runner>();
    ASSERT_TRUE(runner) << c.name;
    EXPECT_EQ(automations_snapshot(*runner).size(), c.runs) << c.name;
    EXPECT_EQ(runner->monitor, monitor()) << c.name;
    if (!c.stderr_starts.empty()) {
      // Set aside, never to be replaced by an empty list at the next save.
      EXPECT_FALSE(exists("alerts.json")) << c.name;
      EXPECT_TRUE(exists("alerts.json.bad")) << c.name;
      EXPECT_TRUE(exists("automations.json.bad")) << c.name;
    }
    next_case();
  }
}

// The page reads a run's status as the record it is: its members in their declared order.
TEST_F(SetupTest, AutomationStatusGoesOutInItsDeclaredOrder) {
  run_setup();
  auto runner = app_->state<Runner>();
  ASSERT_TRUE(runner && runner->effects.status);
  runner->effects.status("a1", RunStatus{kNow, true, true, 2, "étape 3", "manuel"});
  std::vector<std::string> sent;
  for (auto& w : desk_->wire())
    if (w.find("automation-status") != std::string::npos) sent.push_back(w);
  EXPECT_EQ(sent, std::vector<std::string>{
                      R"({"type":"event","event":"automation-status","payload":["a1",{"at":1700000000,)"
                      R"("running":true,"ok":true,"step":2,"message":"étape 3","reason":"manuel"}]})"});
}

TEST_F(SetupTest, PlayersWatchJoinsGoToTheJoinRules) {
  using namespace std::chrono_literals;
  GameScript script;
  script.mcquery = 0ms;
  script.online = 2;
  script.players = {"Amy", "Zed"};
  GameServer game(script);

  run_setup();
  ASSERT_TRUE(first_pass_);
  // The monitor's first pass (no panels) comes and goes before the server is put in place.
  clock_->advance(3s);
  ASSERT_TRUE(clock_->wait_for_sleepers(3));
  auto m = monitor();
  Rule join;
  join.id = "j";
  join.name = "Arrivées";
  join.metric = Metric::Join;
  join.all_servers = true;
  AlertBook book;
  book.rules = {join};
  install_alert_book(*m->alerts, book);
  ServerSummary s;
  s.identifier = "a";
  s.name = "Survie";
  s.state = "running";
  s.allocations = {{"127.0.0.1", game.port(), true}};
  {
    std::lock_guard lk(m->snapshots_mu);
    m->snapshots["p1"] = PanelSnapshot{"Forge", {s}, clock_->mono_now()};
  }
  {
    // Amy was there at the previous cycle.
    std::lock_guard lk(m->watch_entries_mu);
    WatchEntry& e = m->watch_entries["p1/a"];
    e.has_count = true;
    e.online = 1;
    e.names = std::vector<std::string>{"Amy"};
    e.cached = WatchCache{QueryMethod::Mcquery, "127.0.0.1", game.port()};
  }

  clock_->advance(5s);
  auto logged = [&]() -> std::deque<Event> {
    std::lock_guard lk(m->event_log_mu);
    return m->event_log.entries;
  };
  EXPECT_TRUE(wait_until([&] { return !logged().empty(); }));
  auto entries = logged();
  // The watch is asleep again before the end of the test drops it.
  EXPECT_TRUE(clock_->wait_for_sleepers(3));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, EventKind::Alert);
  EXPECT_EQ(entries[0].panel_id, "p1");
  EXPECT_EQ(entries[0].identifier, "a");
  EXPECT_EQ(entries[0].at, clock_->unix_now());
  EXPECT_NE(entries[0].detail.value_or("").find("Zed"), std::string::npos) << entries[0].detail.value_or("");
}

}  // namespace
