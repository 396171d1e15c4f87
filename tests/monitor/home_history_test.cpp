/*
 * Tests the rolling history of home-page samples: reading it back from home-history.json within a
 * time window and a size cap, passing over malformed elements, appending through add_sample with
 * periodic saves, writing one sample as JSON, and writing the history when the application exits.
 * Each test works in its own temporary directory. The tests write the file directly and then call
 * load_home_history with a fixed "now".
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "monitor/files.h"
#include "monitor/home_history.h"
#include "app/run_event.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

using namespace vorn;
using nlohmann::json;
using test::TempDir;

namespace {

// Each element carries the same figures and differs only in `at`, so the tests can tell kept
// elements apart by time alone.
json sample(std::uint64_t at) {
  return {{"players", 3}, {"memoryBytes", 1024}, {"cpu", 12.5}, {"total", 4}, {"online", 2}, {"at", at}};
}

// The temporary stream is flushed and closed at the end of the statement, before the next load
// reads the file.
void write(const std::filesystem::path& dir, const json& j) {
  std::ofstream(dir / "home-history.json") << j.dump();
}

constexpr std::uint64_t kNow = 1'700'000'000;

TEST(HomeHistory, LoadingKeepsTheWindowAndTheCap) {
  TempDir dir;
  json arr = json::array();
  arr.push_back(sample(kNow - 7201));  // too old
  arr.push_back(sample(kNow - 7200));  // oldest kept
  arr.push_back(sample(kNow + 1));     // in the future
  arr.push_back(sample(kNow));
  write(dir.path, arr);
  // The window keeps now - 7200 <= at <= now, so the element one second too old and the one in the
  // future are both dropped. The rest keep their file order.
  auto got = load_home_history(dir.path, kNow);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at, kNow - 7200);
  EXPECT_EQ(got[1].at, kNow);
  EXPECT_EQ(got[0], (Sample{kNow - 7200, 2, 4, 12.5, 1024, 3}));

  json many = json::array();
  // Three hundred samples one second apart, all inside the window. The cap of 240 keeps the
  // newest, so the first 60 (offsets 0 to 59) are dropped.
  for (int i = 0; i < 300; ++i) many.push_back(sample(kNow - 3600 + i));
  write(dir.path, many);
  got = load_home_history(dir.path, kNow);
  ASSERT_EQ(got.size(), 240u);
  EXPECT_EQ(got.front().at, kNow - 3600 + 60);
  EXPECT_EQ(got.back().at, kNow - 3600 + 299);

  // Early in 1970 the window starts at 0.
  write(dir.path, json::array({sample(0), sample(5)}));
  // With now = 10, now - 7200 cannot be represented as an unsigned time. The test checks that both
  // samples, at 0 and 5, survive.
  EXPECT_EQ(load_home_history(dir.path, 10).size(), 2u);
}

TEST(HomeHistory, BadElementsArePassedOverBadFilesGiveNothing) {
  TempDir dir;
  json arr = json::array();
  for (int i = 0; i < 8; ++i) arr.push_back(sample(kNow - 100 + i));
  arr[1].erase("players");
  arr[2]["online"] = 4294967296;  // beyond 32 bits
  arr[3]["at"] = -5;
  arr[4]["cpu"] = "high";
  arr[5]["total"] = 1.5;
  arr[6]["cpu"] = nullptr;  // how a figure that was not finite is written: read as 0
  write(dir.path, arr);
  // Elements 1 to 5 each break one field and are skipped without failing the load. Elements 0, 6
  // and 7 remain, and element 6 keeps its place with cpu 0.
  auto got = load_home_history(dir.path, kNow);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].at, kNow - 100);
  EXPECT_EQ(got[1].at, kNow - 94);
  EXPECT_EQ(got[1].cpu, 0);
  EXPECT_EQ(got[2].at, kNow - 93);

  // The contents are empty, not an array, truncated, followed by trailing text, and null. Each
  // gives an empty history rather than an error.
  for (std::string content : {"", "{}", "[", "[] x", "null"}) {
    std::ofstream(dir.path / "home-history.json") << content;
    EXPECT_TRUE(load_home_history(dir.path, kNow).empty()) << content;
  }
  EXPECT_TRUE(load_home_history(std::nullopt, kNow).empty());
}

TEST(HomeHistory, SamplesAreCappedAndSavedEveryTenth) {
  TempDir dir;
  Monitor m;
  m.data_directory = dir.path;
  auto file = dir.path / "home-history.json";
  // Nine samples stay below the tenth, so nothing is written yet.
  for (std::uint64_t i = 1; i <= 9; ++i) add_sample(m, Sample{i, 1, 2, 0.5, 10, 0});
  EXPECT_FALSE(std::filesystem::exists(file));
  add_sample(m, Sample{10, 1, 2, 0.5, 10, 0});
  ASSERT_TRUE(std::filesystem::exists(file));
  // The file is parsed with ordered_json so that the key order written for a sample can be checked
  // exactly.
  auto saved = nlohmann::ordered_json::parse(read_small_file(file).value());
  ASSERT_EQ(saved.size(), 10u);
  EXPECT_EQ(saved[9].dump(), R"({"at":10,"online":1,"total":2,"cpu":0.5,"memoryBytes":10,"players":0})");

  for (std::uint64_t i = 11; i <= 245; ++i) add_sample(m, Sample{i, 0, 0, 0, 0, 0});
  EXPECT_EQ(m.home_history.size(), 240u);
  EXPECT_EQ(m.home_history.front().at, 6u);
  // sample_count counts every sample added (245), not only the 240 kept after the five oldest were
  // dropped.
  EXPECT_EQ(m.sample_count.load(), 245u);
  EXPECT_EQ(json::parse(read_small_file(file).value()).size(), 240u);  // saved at the 240th sample

  // Without a data directory samples are kept but nothing is written.
  Monitor bare;
  // The tenth sample would trigger a save, but with no data directory the history is only kept in
  // memory.
  for (int i = 0; i < 10; ++i) add_sample(bare, Sample{});
  EXPECT_EQ(bare.home_history.size(), 10u);
}

// Infinity cannot be written as a JSON number. The loader reads the resulting null as 0.
TEST(HomeHistory, NonFiniteCpuIsWrittenAsNull) {
  EXPECT_EQ(sample_json(Sample{1, 0, 0, std::numeric_limits<double>::infinity(), 0, 0}),
            R"({"at":1,"online":0,"total":0,"cpu":null,"memoryBytes":0,"players":0})");
}

}  // namespace

namespace {

TEST(HomeHistory, WrittenAtExitOnly) {
  TempDir dir;
  auto app = std::make_shared<vorn::test::TestApp>();
  auto m = std::make_shared<Monitor>();
  m->data_directory = dir.path;
  m->home_history.push_back(Sample{5, 1, 1, 1, 1, 1});
  app->manage(m);
  auto file = dir.path / "home-history.json";
  // An event other than Exit leaves the file unwritten.
  on_run_event(*app, RunEvent::Other);
  EXPECT_FALSE(std::filesystem::exists(file));
  // At exit the whole history is written even though fewer than ten samples were added. The cpu
  // value 1 is a double, so it appears as 1.0.
  on_run_event(*app, RunEvent::Exit);
  EXPECT_EQ(read_small_file(file).value_or(""),
            R"([{"at":5,"online":1,"total":1,"cpu":1.0,"memoryBytes":1,"players":1}])");
  // Without a managed monitor, or without a data directory, exit writes nothing and does not fail.
  auto bare = std::make_shared<vorn::test::TestApp>();
  // An app with no managed Monitor only has to get through the exit event without failing.
  on_run_event(*bare, RunEvent::Exit);
}

}  // namespace
