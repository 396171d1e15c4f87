// A server's details, renaming and reinstalling: the reply read with its fallbacks, the name and
// description rules, the exact requests, and the monitor told of a reinstall only when it is asked of the
// panel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api_support.h"
#include "manage/details.h"
#include "manage/panel_refusals.h"
#include "monitor/events.h"
#include "monitor/world.h"
#include "support/await.h"

using namespace vorn;
using namespace vorn::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Feeds raw reply text and compares the camelCase text it yields. Any faulty limit voids all
// three: -1, 2.5, the text "2", 4294967296, or a key repeated inside feature_limits. 4294967295
// still passes. A key repeated at the attributes level keeps its later value. A text port or
// non-text ip becomes null, and a docker_image that is not text becomes "".
TEST(ServerDetails, ReplyFallbacks) {
  // All three limits null, the fallback used when the limits cannot be read.
  const std::string none = R"({"databases":null,"allocations":null,"backups":null})";
  struct Case {
    std::string reply;
    std::string answer;
  } cases[] = {
      {R"({"attributes":{"feature_limits":{"databases":2,"allocations":3,"backups":4},"docker_image":"img:1",)"
       R"("sftp_details":{"ip":"sftp.example","port":2022}}})",
       R"({"featureLimits":{"databases":2,"allocations":3,"backups":4},"dockerImage":"img:1",)"
       R"("sftpHost":"sftp.example","sftpPort":2022})"},
      {R"({"attributes":{"feature_limits":{"databases":2}}})",
       R"({"featureLimits":{"databases":2,"allocations":null,"backups":null},"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":{"feature_limits":{"databases":null,"backups":4294967295,"other":"x"}}})",
       R"({"featureLimits":{"databases":null,"allocations":null,"backups":4294967295},"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      // One faulty figure voids all three.
      {R"({"attributes":{"feature_limits":{"databases":-1,"backups":3}}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":{"feature_limits":{"databases":2.5,"backups":3}}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":{"feature_limits":{"databases":4294967296,"backups":3}}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":{"feature_limits":{"databases":"2","backups":3}}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":{"feature_limits":{"backups":1,"databases":2,"backups":3}}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":{"feature_limits":"none"}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":{"feature_limits":null}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      // The record may come as its values in order.
      {R"({"attributes":{"feature_limits":[1,null,3]}})",
       R"({"featureLimits":{"databases":1,"allocations":null,"backups":3},"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      // A repeated member elsewhere in the reply: the later one counts.
      {R"({"attributes":{"feature_limits":{"databases":9},"feature_limits":{"databases":1},"docker_image":"a","docker_image":"b"}})",
       R"({"featureLimits":{"databases":1,"allocations":null,"backups":null},"dockerImage":"b","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":{"docker_image":5,"sftp_details":{"ip":7,"port":"2022"}}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      // A port beyond 16 bits keeps its low 16 bits; a negative one is none.
      {R"({"attributes":{"sftp_details":{"ip":"h","port":70000}}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":"h","sftpPort":4464})"},
      {R"({"attributes":{"sftp_details":{"port":-2022}}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":{"sftp_details":[]}})",
       R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({"attributes":[]})", R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"({})", R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
      {R"([])", R"({"featureLimits":)" + none + R"(,"dockerImage":"","sftpHost":null,"sftpPort":null})"},
  };
  // Compares the exact text, so the member order is part of what is checked.
  for (const Case& c : cases) EXPECT_EQ(server_details_json(c.reply), c.answer) << c.reply;
}

// Gives the panel a single server "a1b2" named "Alpha"; fake_ is declared before c_, so it exists
// when api_for builds the client from it.
class ServerSettingsPanel : public ::testing::Test {
 protected:
  void SetUp() override { fake_.set("servers", json::array({FakePanel::server("a1b2", "Alpha")})); }
  FakePanel fake_;
  ApiClient c_ = api_for(fake_);
};

TEST_F(ServerSettingsPanel, DetailsRequest) {
  auto r = await_task(server_details(c_, "a1b2"));
  ASSERT_TRUE(r) << r.error();
  // Every figure comes from the panel's default server record.
  EXPECT_EQ(*r, R"({"featureLimits":{"databases":2,"allocations":3,"backups":4},)"
                R"("dockerImage":"ghcr.io/example/java:17","sftpHost":"127.0.0.1","sftpPort":2022})");
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2");
  EXPECT_EQ(log[0].body, "");
  // Runs the shared refusal checks against the same GET route, with a lambda that repeats the
  // call.
  expect_refusals(fake_, "GET", "/api/client/servers/a1b2", true, [&] { return await_task(server_details(c_, "a1b2")); });
}

// Repeats a letter n times; with a multibyte letter such as "é", the byte length is n times that
// letter's size.
std::string letters(std::size_t n, const char* letter = "a") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += letter;
  return s;
}

// Both fields are trimmed before sending, and both limits count bytes: a name passes at 191 bytes
// and is refused at 192. A description passes at 2000 bytes, whether as 2000 letters or as 1000
// two-byte letters, and is refused at 2001. The body lists "description" before "name". A name
// made only of blanks, non-ASCII ones included, is refused.
TEST_F(ServerSettingsPanel, RenameRulesAndBody) {
  struct Case {
    std::string name;
    std::string description;
    std::string body;  // empty: refused
  } cases[] = {
      {"  Survie  ", "\t Le monde principal \n", R"({"description":"Le monde principal","name":"Survie"})"},
      {letters(191), "", R"({"description":"","name":")" + letters(191) + R"("})"},
      {letters(192), "", ""},
      // 96 two-byte letters: 96 characters, 192 bytes.
      {letters(96, "é"), "", ""},
      {letters(95, "é"), "", R"({"description":"","name":")" + letters(95, "é") + R"("})"},
      {" \u00a0\u3000 ", "", ""},
      {"", "", ""},
      {"x", letters(2000), R"({"description":")" + letters(2000) + R"(","name":"x"})"},
      {"x", letters(2001), ""},
      // The description counts as sent, blanks that trimming would drop included.
      {"x", letters(1990) + letters(20, " "), ""},
      {"x", letters(1000, "é"), R"({"description":")" + letters(1000, "é") + R"(","name":"x"})"},
      {"x", letters(1000, "é") + " ", ""},
  };
  for (const Case& k : cases) {
    fake_.clear_requests();
    auto r = await_task(server_rename(c_, "a1b2", k.name, k.description));
    if (k.body.empty()) {
      ASSERT_FALSE(r) << k.name << "|" << k.description.size();
      // The same message covers every refusal, even a description that is too long.
      EXPECT_EQ(r.error(), "Nom vide ou trop long");
      EXPECT_TRUE(fake_.requests().empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/settings/rename");
    EXPECT_EQ(log[0].body, k.body);
    EXPECT_EQ(log[0].header("content-type"), "application/json");
  }
  // The identifier comes before the name.
  auto bad = await_task(server_rename(c_, "a/b", "", ""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Identifiant de serveur invalide");
  expect_refusals(fake_, "POST", "/api/client/servers/a1b2/settings/rename", false,
                  [&] { return await_task(server_rename(c_, "a1b2", "n", "")); });
}

TEST_F(ServerSettingsPanel, ReinstallRequest) {
  // A reinstall sends one POST with an empty body.
  ASSERT_TRUE(await_task(server_reinstall(c_, "a1b2")));
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/settings/reinstall");
  EXPECT_EQ(log[0].body, "");
  expect_refusals(fake_, "POST", "/api/client/servers/a1b2/settings/reinstall", false,
                  [&] { return await_task(server_reinstall(c_, "a1b2")); });
}

// The commands as the page calls them, with the monitor of a running program.
TEST(ServerSettingsCommands, ReinstallIsNotedOnlyWhenItReachesThePanel) {
  // The first refresh loads the monitored servers before any command runs.
  World w;
  ASSERT_TRUE(w.refresh(0s));
  struct Case {
    json args;
    std::string answer;  // JSON text; empty: any failure message
    bool logged;         // an "action" event stays in the log
    bool pending;        // the coming stop is expected
  } cases[] = {
      {{{"panelId", "zz"}, {"identifier", "a"}}, R"("Panel inconnu")", false, false},
      {{{"panelId", "p1"}, {"identifier", "a/b"}}, R"("Identifiant de serveur invalide")", false, false},
      {{{"panelId", "p1"}, {"identifier", ""}}, R"("Identifiant de serveur invalide")", false, false},
      // The panel does not know the server: the note is taken back, the asked action stays logged.
      {{{"panelId", "p1"}, {"identifier", "ghost"}}, "\"" + std::string(kGoneText) + "\"", true, false},
      {{{"panelId", "p1"}, {"identifier", "a"}}, "null", true, true},
  };
  for (const Case& c : cases) {
    // The log size is taken before each call, so each case checks only the events it adds.
    std::size_t events = w.monitor->event_log.entries.size();
    Answer r = test::call(w.app, "server_reinstall", c.args);
    EXPECT_EQ(r.text, c.answer) << c.args.dump();
    EXPECT_EQ(r.ok, c.answer == "null") << c.args.dump();
    EXPECT_EQ(w.monitor->event_log.entries.size(), events + (c.logged ? 1 : 0)) << c.args.dump();
    // Pending actions are keyed as panelId and identifier joined by "/".
    std::string key = c.args["panelId"].get<std::string>() + "/" + c.args["identifier"].get<std::string>();
    EXPECT_EQ(w.monitor->transitions.pending_actions.count(key), c.pending ? 1u : 0u) << c.args.dump();
  }
  // The last event is the successful reinstall of "a", named after its server "Alpha".
  const Event& last = w.monitor->event_log.entries.back();
  EXPECT_EQ(last.kind, EventKind::Action);
  EXPECT_EQ(last.detail, "reinstall");
  EXPECT_EQ(last.server_name, "Alpha");
  // Only "ghost" and "a" reached the panel; the three earlier cases stopped before sending.
  EXPECT_EQ(w.panel.requests_ending("/settings/reinstall").size(), 2u);

  // The stop that the reinstall causes is not reported.
  w.set_state("a", "offline");
  w.clock->advance(30s);
  ASSERT_TRUE(w.refresh(0s));
  w.clock->advance(30s);
  ASSERT_TRUE(w.refresh(0s));
  EXPECT_TRUE(w.monitor->transitions.flagged.empty());

  // A refused reinstall hides nothing: a real stop of another server is still suspected.
  w.panel.set("routes", json::array({json{{"path", "/api/client/servers/b/settings/reinstall"}, {"status", 500}}}));
  Answer refused = test::call(w.app, "server_reinstall", {{"panelId", "p1"}, {"identifier", "b"}});
  EXPECT_FALSE(refused.ok);
  // A refused reinstall leaves no pending action for "p1/b".
  EXPECT_EQ(w.monitor->transitions.pending_actions.count("p1/b"), 0u);
}

// Bad or missing arguments are rejected first, then an unknown panel, all before any request. An
// unknown panel wins over a bad identifier, an empty name or 300-character notes. An id of -1 or
// 1.5 is refused, and notes may not be null.
TEST(ServerSettingsCommands, ArgumentsAndPanelComeFirst) {
  World w;
  struct Case {
    const char* command;
    json args;
    std::string answer;
  } cases[] = {
      {"server_details", {{"panelId", "p1"}}, "invalid args `identifier` for command `server_details`"},
      {"server_rename", {{"panelId", "p1"}, {"identifier", "a"}, {"name", "n"}},
       "invalid args `description` for command `server_rename`"},
      {"server_rename", {{"panelId", "p1"}, {"identifier", "a"}, {"name", 5}, {"description", ""}},
       "invalid args `name` for command `server_rename`"},
      {"server_rename", {{"panelId", "zz"}, {"identifier", "a/b"}, {"name", ""}, {"description", ""}}, "Panel inconnu"},
      {"server_details", {{"panelId", "zz"}, {"identifier", "a/b"}}, "Panel inconnu"},
      {"allocations_notes", {{"panelId", "zz"}, {"identifier", "a"}, {"id", 1}, {"notes", std::string(300, 'n')}},
       "Panel inconnu"},
      {"allocations_delete", {{"panelId", "p1"}, {"identifier", "a"}, {"id", -1}},
       "invalid args `id` for command `allocations_delete`"},
      {"allocations_primary", {{"panelId", "p1"}, {"identifier", "a"}, {"id", 1.5}},
       "invalid args `id` for command `allocations_primary`"},
      {"allocations_notes", {{"panelId", "p1"}, {"identifier", "a"}, {"id", 1}, {"notes", nullptr}},
       "invalid args `notes` for command `allocations_notes`"},
  };
  for (const Case& c : cases) {
    Answer r = test::call(w.app, c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    // Compares only the start of each message, since argument errors may carry more text after it.
    EXPECT_EQ(r.value().get<std::string>().rfind(c.answer, 0), 0u) << c.command << " " << r.text;
  }
  // No case reached the panel.
  EXPECT_TRUE(w.panel.requests().empty());

  Answer listed = test::call(w.app, "allocations_list", {{"panelId", "p1"}, {"identifier", "a"}});
  ASSERT_TRUE(listed.ok) << listed.text;
  // The default server has one allocation on port 25565, which is also its id and its default.
  EXPECT_EQ(listed.text, R"([{"id":25565,"ip":"127.0.0.1","ipAlias":null,"port":25565,"notes":null,"isDefault":true}])");
  Answer details = test::call(w.app, "server_details", {{"panelId", "p1"}, {"identifier", "a"}});
  ASSERT_TRUE(details.ok) << details.text;
  // The blanks around " Gamma " are trimmed, and the next refresh shows the new name.
  Answer renamed = test::call(w.app, "server_rename", {{"panelId", "p1"}, {"identifier", "a"}, {"name", " Gamma "}, {"description", ""}});
  EXPECT_EQ(renamed.text, "null");
  auto servers = w.refresh(0s);
  ASSERT_TRUE(servers);
  EXPECT_EQ(servers->at(0).name, "Gamma");
}

}  // namespace
