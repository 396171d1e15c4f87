// A server's activity log and the account's name against the fake panel: the page asked, the query's
// order, every entry's fallbacks, whether more follows, and the log's own not-found text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api_support.h"
#include "manage/activity.h"
#include "manage/panel_refusals.h"
#include "monitor/world.h"
#include "support/await.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// activity_json builds {"items", "hasMore"} from a panel reply and falls back member by member.
// The id becomes a string from a string or a non-negative integer (42 gives "42"; -4 and 4.5 give
// ""). A non-string event gives "". The actor is the username, else the email, else null. A
// non-string ip or timestamp gives null. isApi is true only for JSON true, and properties are
// copied whatever their type. Even a non-object entry yields an item. hasMore is true when
// current_page is below total_pages (2 of 3 and 0 of 1 are true, 3 of 3 is false), and a reply
// without pagination gives false.
TEST(ServerActivity, EntriesAndWhetherMoreFollows) {
  struct Case {
    const char* reply;
    const char* answer;
  } cases[] = {
      {R"({"data":[{"object":"activity_log","attributes":{"id":"9f2","event":"server:power.start","ip":"10.0.0.9",)"
       R"("is_api":true,"timestamp":"2026-12-14T01:00:00+00:00","properties":{"files":["a",{"b":[1,2]}],"n":1},)"
       R"("relationships":{"actor":{"object":"user","attributes":{"username":"lea","email":"lea@example.com"}}}}}]})",
       R"({"items":[{"id":"9f2","event":"server:power.start","actor":"lea","ip":"10.0.0.9","isApi":true,)"
       R"("timestamp":"2026-12-14T01:00:00+00:00","properties":{"files":["a",{"b":[1,2]}],"n":1}}],"hasMore":false})"},
      {R"({"data":[{"attributes":{"id":42,"relationships":{"actor":{"attributes":{"username":null,"email":"x@y.z"}}}}}]})",
       R"({"items":[{"id":"42","event":"","actor":"x@y.z","ip":null,"isApi":false,"timestamp":null,"properties":null}],"hasMore":false})"},
      {R"({"data":[{"attributes":{"id":-4,"event":5,"ip":7,"is_api":"true","timestamp":1,"properties":"p",)"
       R"("relationships":{"actor":null}}},{"attributes":{"id":4.5,"properties":null}},{"nothing":1},7]})",
       R"({"items":[{"id":"","event":"","actor":null,"ip":null,"isApi":false,"timestamp":null,"properties":"p"},)"
       R"({"id":"","event":"","actor":null,"ip":null,"isApi":false,"timestamp":null,"properties":null},)"
       R"({"id":"","event":"","actor":null,"ip":null,"isApi":false,"timestamp":null,"properties":null},)"
       R"({"id":"","event":"","actor":null,"ip":null,"isApi":false,"timestamp":null,"properties":null}],"hasMore":false})"},
      {R"({"data":{},"meta":{"pagination":{"current_page":2,"total_pages":3}}})", R"({"items":[],"hasMore":true})"},
      {R"({"meta":{"pagination":{"current_page":3,"total_pages":3}}})", R"({"items":[],"hasMore":false})"},
      {R"({"meta":{"pagination":{"total_pages":2}}})", R"({"items":[],"hasMore":true})"},
      {R"({"meta":{"pagination":{"current_page":"1","total_pages":-2}}})", R"({"items":[],"hasMore":false})"},
      {R"({"meta":{"pagination":{"current_page":0,"total_pages":1}}})", R"({"items":[],"hasMore":true})"},
      {"{}", R"({"items":[],"hasMore":false})"},
      {"[1]", R"({"items":[],"hasMore":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(activity_json(json::parse(c.reply)), c.answer) << c.reply;
}

// One server holding 120 entries, so pages of 50 hold 50, 50 and then 20.
class ServerActivityPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set("servers", json::array({FakePanel::server("a1b2", "Alpha")}));
    json entries = json::array();
    for (int i = 0; i < 120; ++i) entries.push_back(json{{"id", std::to_string(i)}, {"event", "server:console.command"}});
    fake_.set("activity", json{{"a1b2", entries}});
  }
  FakePanel fake_;
  ApiClient c_ = api_for(fake_);
};

// Page 0 is asked as page 1 and anything above 1000 is asked as 1000, up to the largest uint32.
// Page 3 holds the last 120 - 100 = 20 entries with nothing after them, and page 1000 is empty.
TEST_F(ServerActivityPanel, PagesAskedAndTheQuery) {
  struct Case {
    std::uint32_t page;
    const char* query;
    std::size_t items;
    bool more;
  } cases[] = {
      {0, "include=actor&sort=-timestamp&per_page=50&page=1", 50, true},
      {1, "include=actor&sort=-timestamp&per_page=50&page=1", 50, true},
      {3, "include=actor&sort=-timestamp&per_page=50&page=3", 20, false},
      {1000, "include=actor&sort=-timestamp&per_page=50&page=1000", 0, false},
      {1001, "include=actor&sort=-timestamp&per_page=50&page=1000", 0, false},
      {5000, "include=actor&sort=-timestamp&per_page=50&page=1000", 0, false},
      {4294967295u, "include=actor&sort=-timestamp&per_page=50&page=1000", 0, false},
  };
  for (const Case& k : cases) {
    fake_.clear_requests();
    auto r = await_task(server_activity(c_, "a1b2", k.page));
    ASSERT_TRUE(r) << r.error();
    json page = json::parse(*r);
    EXPECT_EQ(page["items"].size(), k.items) << k.page;
    EXPECT_EQ(page["hasMore"], k.more) << k.page;
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/api/client/servers/a1b2/activity");
    EXPECT_EQ(log[0].query, k.query);
    EXPECT_EQ(log[0].body, "");
  }
}

// Each refusal route from panel_refusals(true) is moved onto the activity path. Only the generic
// not-found text is replaced, by the log's own kActivityNotFound; every other message passes
// through unchanged.
TEST_F(ServerActivityPanel, RefusalsWithTheLogsOwnNotFound) {
  const std::string path = "/api/client/servers/a1b2/activity";
  for (const Refusal& r : panel_refusals(true)) {
    json route = r.route;
    route["path"] = path;
    fake_.set("routes", json::array({route}));
    auto got = await_task(server_activity(c_, "a1b2", 1));
    ASSERT_FALSE(got);
    std::string expected = r.message == kGoneText ? kActivityNotFound : r.message;
    EXPECT_EQ(got.error(), expected) << route.dump();
  }
  fake_.set("routes", json::array());
  // An encoded slash in the server identifier is rejected with the identifier message.
  auto bad = await_task(server_activity(c_, "a%2F", 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Identifiant de serveur invalide");
}

// The name comes back as a JSON string literal, quotes included.
TEST_F(ServerActivityPanel, AccountUsername) {
  auto r = await_task(account_username(c_));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"("gerant")");
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/client/account");
  // Any reply without a string username under attributes counts as unexpected, whether the name is
  // null, the member is missing, or the shape is wrong.
  for (const char* raw : {R"({"attributes":{"username":null}})", R"({"attributes":{}})", R"({"username":"x"})", "[]"}) {
    fake_.set("routes", json::array({json{{"path", "/api/client/account"}, {"raw", raw}}}));
    auto got = await_task(account_username(c_));
    ASSERT_FALSE(got) << raw;
    EXPECT_EQ(got.error(), "Réponse inattendue du panel") << raw;
  }
  expect_refusals(fake_, "GET", "/api/client/account", true, [&] { return await_task(account_username(c_)); });
}

// The page argument must be a JSON integer from 0 to 4294967295. A larger, negative, fractional,
// string or null value fails argument parsing, and the message names `page` and the command.
TEST(ServerActivityCommands, PageArgument) {
  World w;
  w.panel.set("activity", json{{"a", json::array({json{{"id", 1}}})}});
  struct Case {
    json page;
    bool ok;
  } cases[] = {{0, true}, {4294967295u, true}, {4294967296u, false}, {-1, false}, {1.5, false}, {"1", false}, {nullptr, false}};
  for (const Case& c : cases) {
    Answer a = test::call(w.app, "server_activity", {{"panelId", "p1"}, {"identifier", "a"}, {"page", c.page}});
    EXPECT_EQ(a.ok, c.ok) << c.page.dump() << " " << a.text;
    if (!c.ok) {
      EXPECT_EQ(a.value().get<std::string>().rfind("invalid args `page` for command `server_activity`", 0), 0u) << a.text;
    }
  }
  Answer name = test::call(w.app, "account_username", {{"panelId", "p1"}});
  EXPECT_EQ(name.text, R"("gerant")");
  Answer unknown = test::call(w.app, "account_username", {{"panelId", "zz"}});
  // An unknown panel id is answered with the panel-unknown text.
  EXPECT_EQ(unknown.text, R"("Panel inconnu")");
}

}  // namespace
