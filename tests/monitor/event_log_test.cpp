/*
 * Tests for the monitor's event log, kept in memory and in events.json beside a temporary
 * events.json.tmp. They cover the compact file form and the cap of 500 entries in memory and on
 * disk. Loading must pass over broken entries and files, and recent_events filters by panel and
 * limit, newest first. Intended actions are noted and withdrawn, with their effect on pending
 * actions, suspicions and flags. Two tests check how the file is written: forked writers killed at
 * random moments must leave a whole file, and a symlink planted at the temporary path must not be
 * written through.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "monitor/events.h"
#include "monitor/files.h"
#include "support/fresh_process.h"
#include "support/manual_clock.h"
#include "support/settle.h"
#include "support/temp_dir.h"

using namespace vorn;
using nlohmann::json;
using test::TempDir;

namespace {

// Builds an event whose names follow from its identifier; the kind defaults to Stopped.
Event ev(std::uint64_t at, std::string panel, std::string id = "srv", EventKind kind = EventKind::Stopped) {
  Event e;
  e.at = at;
  e.panel_id = std::move(panel);
  e.panel_name = "Panel";
  e.identifier = id;
  e.server_name = "Name " + id;
  e.kind = kind;
  return e;
}

// A missing file reads as "<missing>", so a comparison with real content fails visibly.
std::string read(const std::filesystem::path& p) {
  return read_small_file(p).value_or("<missing>");
}

// Keys come in a fixed order and are written with no spaces; "detail" appears only on the event
// that has one.
TEST(EventLog, FileFormIsCompactWithDetailOnlyWhenPresent) {
  TempDir dir;
  Monitor m;
  m.event_log = load_event_log(dir.path);
  Event a = ev(10, "p", "a");
  Event b = ev(11, "p", "b", EventKind::Action);
  b.detail = "stop";
  log_event(m, a);
  log_event(m, b);
  EXPECT_EQ(
      read(dir.path / "events.json"),
      R"([{"at":10,"panelId":"p","panelName":"Panel","identifier":"a","serverName":"Name a","kind":"stopped"},)"
      R"({"at":11,"panelId":"p","panelName":"Panel","identifier":"b","serverName":"Name b","kind":"action",)"
      R"("detail":"stop"}])");
  // After a save no temporary file is left beside events.json.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "events.json.tmp"));
  // Read back as written.
  EventLog back = load_event_log(dir.path);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0], a);
  EXPECT_EQ(back.entries[1], b);
}

// The first 500 entries are pushed straight into memory, so only the 501st, added through
// log_event, writes the file; it drops the entry at 0.
TEST(EventLog, KeepsTheLast500InMemoryAndOnDisk) {
  TempDir dir;
  Monitor m;
  m.event_log = load_event_log(dir.path);
  for (std::uint64_t i = 0; i < 500; ++i) m.event_log.entries.push_back(ev(i, "p"));
  log_event(m, ev(500, "p"));
  ASSERT_EQ(m.event_log.entries.size(), 500u);
  EXPECT_EQ(m.event_log.entries.front().at, 1u);
  json file = json::parse(read(dir.path / "events.json"));
  ASSERT_EQ(file.size(), 500u);
  EXPECT_EQ(file[0]["at"], 1);
  EXPECT_EQ(file[499]["at"], 500);
}

// Of 700 entries, 650 to 655 are broken in six ways and an unknown "extra" key is ignored. The 44
// readable entries from 656 to 699 plus the 456 newest before 650 make 500, so the first kept is
// 650 − 456 = 194.
TEST(EventLog, LoadingKeepsTheLast500ReadableEntries) {
  TempDir dir;
  json arr = json::array();
  for (int i = 0; i < 700; ++i)
    arr.push_back({{"kind", "started"},
                   {"serverName", "s"},
                   {"identifier", "i"},
                   {"panelName", "n"},
                   {"panelId", "p"},
                   {"at", i},
                   {"extra", true}});
  // Entries that cannot be read are passed over, the others kept.
  arr[650].erase("serverName");
  arr[651]["kind"] = "exploded";
  arr[652]["at"] = -1;
  arr[653]["at"] = 2.5;
  arr[654]["detail"] = 5;
  arr[655] = "not an object";
  std::ofstream(dir.path / "events.json") << arr.dump();
  EventLog log = load_event_log(dir.path);
  ASSERT_EQ(log.entries.size(), 500u);
  EXPECT_EQ(log.entries.front().at, 194u);
  EXPECT_EQ(log.entries.back().at, 699u);
  EXPECT_EQ(log.path, dir.path / "events.json");
  for (const Event& e : log.entries) EXPECT_TRUE(e.at < 650 || e.at > 655) << e.at;
}

// Empty text, an object, truncated JSON, null and a bare string all load as an empty log.
TEST(EventLog, UnreadableOrMissingFileGivesAnEmptyLog) {
  for (std::string content : {"", "{}", "[1,2", "null", "\"x\""}) {
    TempDir dir;
    std::ofstream(dir.path / "events.json") << content;
    EXPECT_TRUE(load_event_log(dir.path).entries.empty()) << content;
  }
  TempDir dir;
  EXPECT_TRUE(load_event_log(dir.path).entries.empty());
  // With no directory the log has no path, and log_event still keeps entries in memory.
  EventLog none = load_event_log(std::nullopt);
  EXPECT_FALSE(none.path);
  // Without a path the log still works in memory.
  Monitor m;
  log_event(m, ev(1, "p"));
  EXPECT_EQ(m.event_log.entries.size(), 1u);
}

TEST(EventLog, RecentEventsNewestFirstByPanelAndLimit) {
  Monitor m;
  // Only the last 500 entries (100 to 599) remain; panel "a" gets the multiples of 3 from 102 to
  // 597, (597 − 102) / 3 + 1 = 166 of them.
  for (std::uint64_t i = 0; i < 600; ++i) log_event(m, ev(i, i % 3 == 0 ? "a" : "b"));
  struct Case {
    std::optional<std::string> panel;
    std::size_t limit;
    std::size_t count;
    std::uint64_t first_at;
  } cases[] = {
      {std::nullopt, 30, 30, 599}, {std::nullopt, 0, 0, 0}, {std::nullopt, 10000, 500, 599}, {"a", 5, 5, 597},
      {"a", 10000, 166, 597},      {"zzz", 30, 0, 0},
  };
  for (const Case& c : cases) {
    auto got = recent_events(m, c.panel, c.limit);
    ASSERT_EQ(got.size(), c.count) << c.panel.value_or("*") << " " << c.limit;
    if (!got.empty()) {
      EXPECT_EQ(got[0].at, c.first_at);
    }
    // Timestamps must fall strictly from the newest entry down.
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i - 1].at, got[i].at);
    if (c.panel) {
      for (auto& e : got) EXPECT_EQ(e.panel_id, *c.panel);
    }
  }
}

TEST(EventLog, IntendedActionNamesTheServerFromTheSnapshot) {
  auto clock = std::make_shared<test::ManualClock>(1'800'000'000);
  Monitor m;
  m.clock = clock;
  // Noted before any snapshot exists, so the names fall back as checked below; the snapshot added
  // next names the second note.
  note_intended_action(m, "p", "abc", "restart");
  ServerSummary s;
  s.identifier = "abc";
  s.name = "Survival";
  m.snapshots["p"] = PanelSnapshot{"My panel", {s}, clock->mono_now()};
  note_intended_action(m, "p", "abc", "kill");
  note_intended_action(m, "p", "zzz", "start");
  auto& e = m.event_log.entries;
  ASSERT_EQ(e.size(), 3u);
  // No snapshot yet: empty panel name, the identifier as server name.
  EXPECT_EQ(
      event_json(e[0]),
      R"({"at":1800000000,"panelId":"p","panelName":"","identifier":"abc","serverName":"abc","kind":"action",)"
      R"("detail":"restart"})");
  EXPECT_EQ(e[1].panel_name, "My panel");
  EXPECT_EQ(e[1].server_name, "Survival");
  EXPECT_EQ(e[2].server_name, "zzz");
  // Two notes for "p/abc" leave a single pending key.
  EXPECT_EQ(m.transitions.pending_actions.count("p/abc"), 1u);
}

TEST(EventLog, WithdrawnActionRestoresSuspicionAndFlag) {
  auto clock = std::make_shared<test::ManualClock>();
  Monitor m;
  m.clock = clock;
  MonoTime earlier = clock->mono_now() - std::chrono::seconds(60);
  m.transitions.pending_actions["p/a"] = earlier;
  m.transitions.suspect["p/a"] = earlier;
  m.transitions.flagged.insert("p/b");
  m.transitions.last_state["p/a"] = "running";
  // Each note returns a record of what it replaced, and withdrawing it puts that back: p/a's older
  // pending time and suspicion, and p/b's flag with no pending action.
  auto na = note_intended_action(m, "p", "a", "stop");
  auto nb = note_intended_action(m, "p", "b", "start");
  EXPECT_FALSE(m.transitions.suspect.count("p/a"));
  EXPECT_FALSE(m.transitions.flagged.count("p/b"));
  withdraw_intended_action(m, na);
  withdraw_intended_action(m, nb);
  EXPECT_EQ(m.transitions.pending_actions.at("p/a"), earlier);
  EXPECT_FALSE(m.transitions.pending_actions.count("p/b"));
  EXPECT_EQ(m.transitions.suspect.at("p/a"), earlier);
  EXPECT_TRUE(m.transitions.flagged.count("p/b"));
  EXPECT_EQ(m.event_log.entries.size(), 2u);  // what was asked stays in the log

  // A later note of the same server is not taken back by the earlier one's withdrawal.
  auto first = note_intended_action(m, "p", "c", "stop");
  clock->advance(std::chrono::seconds(1));
  note_intended_action(m, "p", "c", "stop");
  withdraw_intended_action(m, first);
  EXPECT_TRUE(m.transitions.pending_actions.count("p/c"));
}

// A log of `n` events, and its file's identity (inode and change time) to see when a writer replaced it.
EventLog log_of(const std::filesystem::path& dir, std::uint64_t n) {
  EventLog log;
  log.path = dir / "events.json";
  for (std::uint64_t i = 0; i < n; ++i) log.entries.push_back(ev(i, "p", "s" + std::to_string(i)));
  return log;
}

std::pair<ino_t, long long> identity_of(const std::filesystem::path& p) {
  struct stat st {};
  // A missing file gives {0, 0}, which differs from any real file's identity.
  if (::stat(p.c_str(), &st) != 0) return {0, 0};
  return {st.st_ino, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

// The crash rounds, run by the test below in a process of their own (single-threaded, so that it may fork
// writers): two writers of events.json at once, killed at random moments; after each round the file must
// load whole.
TEST(EventLogCrash, DISABLED_Rounds) {
  // run_in_fresh_process sets VORN_CRASH_DIR; without it the rounds are skipped, and the DISABLED_
  // prefix keeps them out of ordinary runs.
  const char* env_dir = std::getenv("VORN_CRASH_DIR");
  if (!env_dir) GTEST_SKIP();
  const std::filesystem::path dir = env_dir;
  save_events(log_of(dir, 300));
  for (int round = 0; round < 40; ++round) {
    auto before = identity_of(dir / "events.json");
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Each child saves forever and only ends when killed. One writes 300 entries and the other
        // 500, so any whole file has one of these two sizes.
        EventLog log = log_of(dir, w == 0 ? 300 : 500);
        for (;;) save_events(log);
      }
      writers.push_back(pid);
    }
    // Every other round the writers die while a temporary file of theirs is there, the others anywhere once
    // the file has been replaced at least once.
    auto writing = [&] {
      // Any name other than events.json in the directory is taken as a writer's temporary file.
      for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename() != "events.json") return true;
      return false;
    };
    auto replaced = [&] { return identity_of(dir / "events.json") != before; };
    // Odd rounds kill once the file's identity has changed; even rounds kill while a temporary
    // file exists.
    ASSERT_TRUE(
        test::kill_when(writers, round % 2 ? std::function<bool()>(replaced) : writing, test::kPatience))
        << "round " << round;
    // LoadNote reports why a file could not be read and how many entries were skipped; after every
    // round both must be clean.
    LoadNote note;
    EventLog back = load_event_log(dir, &note);
    ASSERT_FALSE(note.unreadable) << "round " << round << ": " << *note.unreadable;
    ASSERT_EQ(note.skipped, 0u) << "round " << round;
    ASSERT_TRUE(back.entries.size() == 300 || back.entries.size() == 500) << "round " << round;
    // What a killed writer left behind (its own temporary file) goes, as start-up would clear it.
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename() != "events.json") std::filesystem::remove(e.path());
  }
}

// Runs the crash rounds in a fresh single-threaded process, so they can fork, with up to 300 s to
// finish.
TEST(EventLog, WritersKilledAtAnyMomentLeaveAWholeFile) {
  TempDir dir;
  EXPECT_TRUE(test::run_in_fresh_process("EventLogCrash.DISABLED_Rounds",
                                         {"VORN_CRASH_DIR=" + dir.path.string()}, std::chrono::seconds(300)));
}

TEST(EventLog, ALinkPlantedBesideTheFileIsNeverWrittenThrough) {
  TempDir dir;
  std::ofstream(dir.path / "victim") << "untouched";
  // events.json.tmp is planted as a symlink to "victim" before the first save.
  std::filesystem::create_symlink(dir.path / "victim", dir.path / "events.json.tmp");
  Monitor m;
  m.event_log = load_event_log(dir.path);
  log_event(m, ev(10, "p"));
  EXPECT_EQ(read(dir.path / "victim"), "untouched");
  // events.json must end up a regular file, not the link, holding the one logged event.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.path / "events.json")));
  EXPECT_EQ(load_event_log(dir.path).entries.size(), 1u);
}

}  // namespace
