/*
 * Checks the panel profile list kept in panels.json: its exact indented file form, the compact
 * replies of list_panels and panel_profile_reply, its read rules, and update_panels, which reads
 * the list, lets a callback change it and writes it back. A missing file reads as an empty list,
 * unknown keys are dropped when rewriting, concurrent updates all survive, and a failing callback
 * or unreadable file leaves the file as it was.
 */
#include <gtest/gtest.h>

#include <thread>

#include "store/panels.h"
#include "store_fixture.h"

using namespace vorn;
using namespace vorn::test;

namespace {

class Panels : public StoreTest {};

// The first name holds quotes and a non-ASCII letter, so both the file and the replies show quotes
// escaped and é written as is.
const std::vector<PanelProfile> kTwo = {
    {"0b6f1c9e-3a55-4c1e-9d7a-2f1e8c4b5a60", "Prod \"EU\" é", "https://panel.example.org", true},
    {"p2", "B", "http://10.0.0.2:8080/panel", false},
};

const std::string kTwoFile = R"([
  {
    "id": "0b6f1c9e-3a55-4c1e-9d7a-2f1e8c4b5a60",
    "name": "Prod \"EU\" é",
    "base_url": "https://panel.example.org",
    "has_admin": true
  },
  {
    "id": "p2",
    "name": "B",
    "base_url": "http://10.0.0.2:8080/panel",
    "has_admin": false
  }
])";

TEST_F(Panels, FileAndRepliesAreWrittenExactly) {
  ASSERT_TRUE(save_panels(dir_, kTwo));
  EXPECT_EQ(get("panels.json"), kTwoFile);
  EXPECT_EQ(*load_panels(dir_), kTwo);
  EXPECT_EQ(panel_profile_reply(kTwo[1]),
            R"({"id":"p2","name":"B","base_url":"http://10.0.0.2:8080/panel","has_admin":false})");
  Answer r = call("list_panels");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(
      r.text,
      R"([{"id":"0b6f1c9e-3a55-4c1e-9d7a-2f1e8c4b5a60","name":"Prod \"EU\" é","base_url":"https://panel.example.org","has_admin":true},)"
      R"({"id":"p2","name":"B","base_url":"http://10.0.0.2:8080/panel","has_admin":false}])");
  // An empty list is written as "[]" on one line, not as an indented empty array.
  ASSERT_TRUE(save_panels(dir_, {}));
  EXPECT_EQ(get("panels.json"), "[]");
}

TEST_F(Panels, NoFileListsNothing) {
  // A missing file reads as an empty list, and neither load_panels nor list_panels creates it.
  EXPECT_TRUE(load_panels(dir_)->empty());
  Answer r = call("list_panels");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "[]");
  EXPECT_FALSE(exists("panels.json"));
}

// has_admin may be omitted and defaults to false, the array form may stop after base_url, a
// repeated id across profiles is kept, and invalid UTF-8 is reported without the file heading or a
// position.
TEST_F(Panels, ReadingRules) {
  struct Case {
    std::string file;
    std::string outcome;  // the profiles' names and has_admin, or the message
  } cases[] = {
      {R"([{"id":"a","name":"A","base_url":"u"}])", "A:0"},
      {R"( [{"base_url":"u","extra":{"k":[1]},"name":"A","id":"a","has_admin":true}] )", "A:1"},
      {R"([["a","A","u"],["b","B","u",true]])", "A:0 B:1"},
      {R"([{"id":"a","name":"A","base_url":"u"},{"id":"a","name":"A2","base_url":"u"}])", "A:0 A2:0"},
      {"[\n  {\n    \"id\": \"p1\",\n    \"base_url\": \"u\"\n  }\n]",
       "panels.json illisible : missing field `name` at line 6 column 0"},
      {R"([{"id":"a","name":"A","base_url":"u","has_admin":"yes"}])",
       "panels.json illisible : invalid type: string \"yes\", expected a boolean at line 1 column 55"},
      {R"([{"id":"a","id":"b","name":"A","base_url":"u"}])",
       "panels.json illisible : duplicate field `id` at line 1 column 16"},
      {"{}", "panels.json illisible : invalid type: map, expected a sequence at line 1 column 1"},
      {"", "panels.json illisible : EOF while parsing a value at line 1 column 0"},
      {"[] []", "panels.json illisible : trailing characters at line 1 column 4"},
      {R"([{"id":"a","name":"A","base_url":null}])",
       "panels.json illisible : invalid type: null, expected a string at line 1 column 38"},
      {"[\"\xff\"]", "stream did not contain valid UTF-8"},
  };
  for (auto& c : cases) {
    put("panels.json", c.file);
    auto r = load_panels(dir_);
    std::string got;
    if (r) {
      for (auto& p : *r) got += (got.empty() ? "" : " ") + p.name + ":" + (p.has_admin ? "1" : "0");
    } else {
      got = r.error();
    }
    EXPECT_EQ(got, c.outcome) << c.file;
    Answer a = call("list_panels");
    // list_panels must succeed or fail exactly when load_panels does and, on failure, answer the
    // same message.
    EXPECT_EQ(a.ok, r.ok()) << c.file;
    if (!r) {
      EXPECT_EQ(a.value(), c.outcome);
    }
  }
}

TEST_F(Panels, UnknownKeysDisappearAtTheNextSave) {
  put("panels.json", R"([{"id":"a","name":"A","base_url":"u","color":"red"}])");
  // A callback that changes nothing still rewrites the file, which drops the unknown color key.
  ASSERT_TRUE(update_panels(dir_, [](std::vector<PanelProfile>&) -> Result<void> { return {}; }));
  EXPECT_EQ(get("panels.json"),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"A\",\n    \"base_url\": \"u\",\n    "
            "\"has_admin\": false\n  }\n]");
}

// Eight threads each add ten profiles; all 80 must be present at the end, so no read-change-write
// may overlap another and lose its additions.
TEST_F(Panels, ConcurrentChangesAreAllKept) {
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = update_panels(dir_, [&](std::vector<PanelProfile>& list) -> Result<void> {
          list.push_back({fmt::format("p{}-{}", t, i), "n", "u", false});
          return {};
        });
        ASSERT_TRUE(r) << r.error();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_panels(dir_)->size(), std::size_t(kThreads * kEach));
}

TEST_F(Panels, AFailedChangeOrReadSavesNothing) {
  ASSERT_TRUE(save_panels(dir_, kTwo));
  // The callback clears the list and then fails; the cleared list must not be written and the
  // callback's error comes back unchanged.
  auto r = update_panels(dir_, [](std::vector<PanelProfile>& list) -> Result<void> {
    list.clear();
    return fail("Panel inconnu");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Panel inconnu");
  EXPECT_EQ(get("panels.json"), kTwoFile);

  // With an unreadable file the read fails before the callback runs, and the broken file is left
  // as it was.
  put("panels.json", "[");
  bool called = false;
  auto r2 = update_panels(dir_, [&](std::vector<PanelProfile>&) -> Result<void> {
    called = true;
    return {};
  });
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "panels.json illisible : EOF while parsing a list at line 1 column 1");
  EXPECT_FALSE(called);
  EXPECT_EQ(get("panels.json"), "[");
}

}  // namespace
