// The hourly players history: buckets, retention, pruning, saving when due and at exit, reading back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "app/run_event.h"
#include "monitor/files.h"
#include "monitor/players_history.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

using namespace vorn;
using nlohmann::json;
using test::TempDir;

namespace {

// Copies one key's buckets into a vector, or returns empty when the key is absent, so tests can
// compare them with plain vectors.
std::vector<Bucket> of(const PlayersHistory& h, const std::string& key) {
  auto it = h.buckets.find(key);
  if (it == h.buckets.end()) return {};
  return {it->second.begin(), it->second.end()};
}

json read_json(const std::filesystem::path& p) {
  return json::parse(*read_small_file(p));
}

}  // namespace

// Bucket fields run {hour, peak, sum, samples, max}. The first three samples all floor to hour
// 1'700'002'800 (006'399 − 002'800 = 3599), giving peak 5, sum 2 + 5 + 3 = 10, 3 samples and max
// 24.
TEST(PlayersHistory, SamplesFillHourlyBuckets) {
  PlayersHistory h;
  record_player_sample(h, "p/a", 1'700'006'399, 2, 20);
  record_player_sample(h, "p/a", 1'700'003'000, 5, 20);
  record_player_sample(h, "p/a", 1'700'002'800, 3, 24);
  EXPECT_EQ(of(h, "p/a"), (std::vector<Bucket>{{1'700'002'800, 5, 10, 3, 24}}));
  // 1'700'006'400 is exactly the next hour, so it opens a second bucket.
  record_player_sample(h, "p/a", 1'700'006'400, 1, 20);
  ASSERT_EQ(of(h, "p/a").size(), 2u);
  EXPECT_EQ(of(h, "p/a")[1], (Bucket{1'700'006'400, 1, 1, 1, 20}));
  EXPECT_TRUE(h.changed);

  // A clock that went back opens a new bucket at the end rather than rewriting the past.
  record_player_sample(h, "p/a", 1'700'002'900, 9, 20);
  EXPECT_EQ(of(h, "p/a").back(), (Bucket{1'700'002'800, 9, 9, 1, 20}));
  EXPECT_EQ(of(h, "p/a").size(), 3u);
}

TEST(PlayersHistory, RetentionActsWhenTheServerIsSampled) {
  // 1'701'000'000 = 472500 × 3600.
  constexpr std::uint64_t H = 1'701'000'000;  // a whole hour
  PlayersHistory h;
  h.buckets["p/a"] = {{H - 1'209'600, 1, 1, 1, 1}, {H - 1'206'000, 2, 2, 1, 1}};
  h.buckets["p/old"] = {{3600, 1, 1, 1, 1}};
  // With the sample at H + 10, the bucket exactly 1'209'600 s (14 days) before H is dropped and
  // the one an hour later stays.
  record_player_sample(h, "p/a", H + 10, 4, 8);
  ASSERT_EQ(of(h, "p/a").size(), 2u);
  EXPECT_EQ(of(h, "p/a")[0].hour, H - 1'206'000);
  EXPECT_EQ(of(h, "p/old").size(), 1u);  // not sampled: kept, however old
  // Early in 1970 the cut-off is 0.
  PlayersHistory early;
  early.buckets["k"] = {{0, 1, 1, 1, 1}};
  // 7200 − 1'209'600 would go below zero, so the bucket at hour 0 survives, leaving 2 buckets.
  record_player_sample(early, "k", 7200, 1, 1);
  EXPECT_EQ(of(early, "k").size(), 2u);
}

TEST(PlayersHistory, PruningSparesPanelsNotSeenAndKeptKeys) {
  PlayersHistory h;
  for (const char* k : {"p1/a", "p1/gone", "p1/b", "p2/x"}) h.buckets[k] = {{3600, 1, 1, 1, 1}};
  // Only keys of panels in the first list are candidates: p1/gone goes, while p2/x stays because
  // p2 is not listed.
  prune_player_history(h, {"p1"}, {"p1/a", "p1/b"});
  EXPECT_EQ(h.buckets.count("p1/gone"), 0u);
  EXPECT_EQ(h.buckets.size(), 3u);
  EXPECT_TRUE(h.changed);
  h.changed = false;
  prune_player_history(h, {"p1"}, {"p1/a", "p1/b"});
  EXPECT_FALSE(h.changed);  // nothing removed, nothing to save
}

TEST(PlayersHistory, SavesWhenDueAndReadsBack) {
  TempDir dir;
  // An empty directory loads an empty, unchanged history whose path points into it.
  PlayersHistory h = load_players_history(dir.path);
  ASSERT_EQ(h.path, dir.path / "player-history.json");
  EXPECT_FALSE(h.changed);

  // The third argument forces a save regardless of the interval, yet an unchanged history is still
  // not written.
  flush_player_history(h, 1000, true);  // nothing changed: nothing written
  EXPECT_FALSE(std::filesystem::exists(*h.path));

  record_player_sample(h, "p/a", 1'700'000'000, 3, 10);
  record_player_sample(h, "q/b", 1'700'000'000, 0, 0);
  // Saves are spaced 300 s from last_save: 299 is too early, and 300 writes and records 300.
  flush_player_history(h, 299, false);  // 299 s after the (never made) save at 0
  EXPECT_FALSE(std::filesystem::exists(*h.path));
  flush_player_history(h, 300, false);
  ASSERT_TRUE(std::filesystem::exists(*h.path));
  EXPECT_FALSE(h.changed);
  EXPECT_EQ(h.last_save, 300u);
  std::string text = *read_small_file(*h.path);
  // The file is written compact, without spaces.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find(R"("p/a":[{"hour":1699999200,"peak":3,"sum":3,"samples":1,"max":10}])"),
            std::string::npos);

  // This sample is in the same hour as 1'700'000'000, so it merges: peak 5, sum 3 + 5 = 8, 2
  // samples.
  record_player_sample(h, "p/a", 1'700'000'100, 5, 10);
  flush_player_history(h, 310, false);
  EXPECT_TRUE(h.changed);  // too soon
  // Forcing writes even though only 10 s have passed.
  flush_player_history(h, 310, true);
  EXPECT_FALSE(h.changed);

  PlayersHistory back = load_players_history(dir.path);
  EXPECT_EQ(of(back, "p/a"), (std::vector<Bucket>{{1'699'999'200, 5, 8, 2, 10}}));
  // A sample with zero players is still kept and saved.
  EXPECT_EQ(of(back, "q/b").size(), 1u);

  // No path: nothing is ever written; a failed write leaves it changed for the next try.
  PlayersHistory nowhere;
  record_player_sample(nowhere, "p/a", 1, 1, 1);
  flush_player_history(nowhere, 1000, true);
  EXPECT_TRUE(nowhere.changed);
  std::ofstream(dir.path / "file") << "x";
  PlayersHistory blocked;
  blocked.path = dir.path / "file" / "player-history.json";
  record_player_sample(blocked, "p/a", 1, 1, 1);
  // The path lies under a regular file, so the write fails, changed stays set and last_save stays
  // 0.
  flush_player_history(blocked, 1000, true);
  EXPECT_TRUE(blocked.changed);
  EXPECT_EQ(blocked.last_save, 0u);

  PlayersHistory empty;
  // An empty history serializes to an empty object.
  EXPECT_EQ(players_history_json(empty), "{}");
}

TEST(PlayersHistory, ReadingKeepsWhatCanBeRead) {
  TempDir dir;
  auto write = [&](const std::string& text) { std::ofstream(dir.path / "player-history.json") << text; };
  // Buckets can be arrays in field order or objects with any key order and extra keys, and both
  // forms load.
  write(
      R"({"p/a":[[1699999200,4,9,3,20],{"max":1,"samples":1,"sum":2,"peak":2,"hour":1700002800,"x":0}],)"
      R"("p/b":[{"hour":3600,"peak":1,"sum":1,"max":1}],"p/c":[{"hour":3600,"peak":-1,"sum":1,"samples":1,"max":1}]})");
  LoadNote note;
  PlayersHistory h = load_players_history(dir.path, &note);
  EXPECT_EQ(of(h, "p/a"), (std::vector<Bucket>{{1'699'999'200, 4, 9, 3, 20}, {1'700'002'800, 2, 2, 1, 1}}));
  // A bucket without "samples" and one with a negative peak are skipped, the rest kept.
  EXPECT_TRUE(of(h, "p/b").empty());
  EXPECT_TRUE(of(h, "p/c").empty());
  // One bad bucket each from p/b and p/c.
  EXPECT_EQ(note.skipped, 2u);
  EXPECT_FALSE(note.unreadable);

  write("not json");
  LoadNote bad;
  // Text that is not JSON loads as an empty history and sets unreadable instead of failing.
  EXPECT_TRUE(load_players_history(dir.path, &bad).buckets.empty());
  EXPECT_TRUE(bad.unreadable);
  // No directory gives no path, so such a history is never saved.
  EXPECT_EQ(load_players_history(std::nullopt).path, std::nullopt);
}

TEST(PlayersHistory, CommandCopyAndTheFlushAtExit) {
  TempDir dir;
  auto app = std::make_shared<test::TestApp>();
  auto monitor = std::make_shared<Monitor>();
  monitor->players_history = load_players_history(dir.path);
  app->manage(monitor);
  EXPECT_TRUE(player_history(*monitor, "p/a").empty());
  EXPECT_EQ(buckets_json({}), "[]");
  {
    std::lock_guard lk(monitor->players_history_mu);
    record_player_sample(monitor->players_history, "p/a", 1'700'000'000, 2, 4);
    record_player_sample(monitor->players_history, "p/a", 1'700'003'600, 3, 4);
    monitor->players_history.last_save = monitor->clock->unix_now();  // saved a moment ago
  }
  // player_history returns the server's buckets oldest first.
  auto got = player_history(*monitor, "p/a");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_LT(got[0].hour, got[1].hour);
  EXPECT_EQ(json::parse(buckets_json(got))[1],
            json::parse(R"({"hour":1700002800,"peak":3,"sum":3,"samples":1,"max":4})"));

  // With last_save set to now, RunEvent::Other writes nothing. Only RunEvent::Exit writes the
  // file, even though the save interval has not passed.
  on_run_event(*app, RunEvent::Other);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "player-history.json"));
  on_run_event(*app, RunEvent::Exit);
  ASSERT_TRUE(std::filesystem::exists(dir.path / "player-history.json"));
  // Both buckets reach the file.
  EXPECT_EQ(read_json(dir.path / "player-history.json")["p/a"].size(), 2u);
}
