// A server's backups as the page calls them: the requests the panel receives, the checks made before
// anything is sent, the strict reading of backups, the order of the list, the management wording of
// refusals, and what a restore tells the monitor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "manage/managed_server.h"
#include "monitor/events.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Expected message texts, compared exactly.
constexpr const char* kInvalidId = "Identifiant de serveur invalide";
constexpr const char* kRefused = "Accès refusé : ce compte n'a pas la permission nécessaire sur ce serveur";
constexpr const char* kGone = "Élément introuvable (supprimé entre-temps ?)";
// The unreadable text ends with the decoder's own message after the colon.
constexpr const char* kUnreadable = "Réponse illisible : error decoding response body";

// Builds a panel backup record with every member valid. Each member of extra replaces the default,
// except the string "<absent>", which removes the member, so a test can tell a missing key from a
// null one.
json backup(const std::string& uuid, json extra = json::object()) {
  json b{{"uuid", uuid},
         {"name", "b-" + uuid},
         {"ignored_files", json::array()},
         {"bytes", 10},
         {"created_at", "2024-01-01T00:00:00+00:00"},
         {"completed_at", "2024-01-01T00:01:00+00:00"},
         {"is_successful", true},
         {"is_locked", false}};
  for (auto& [k, v] : extra.items()) {
    if (v.is_string() && v == "<absent>")
      b.erase(k);
    else
      b[k] = v;
  }
  return b;
}

class Backups : public ManagedServer {
 protected:
  // Lists the uuids in the order the answer gives them.
  std::vector<std::string> uuids(const Answer& a) {
    std::vector<std::string> out;
    for (auto& b : a.value()) out.push_back(b["uuid"]);
    return out;
  }
};

// Newest first compares created_at as strings, from high to low. "2024-02-01" is a prefix of the
// two tie values, so it sorts after them, and tie1 and tie2 keep the panel's order. The fifty
// "2023" entries keep their order too. Missing or null dates go last, in the panel's order.
TEST_F(Backups, ListWalksEveryPageAndAnswersNewestFirst) {
  json list = json::array();
  list.push_back(backup("jan", {{"created_at", "2024-01-02T00:00:00+00:00"}}));
  list.push_back(backup("none1", {{"created_at", "<absent>"}}));
  list.push_back(backup("mar", {{"created_at", "2024-03-01T00:00:00+00:00"}}));
  list.push_back(backup("tie1", {{"created_at", "2024-02-01T00:00:00+00:00"}}));
  list.push_back(backup("none2", {{"created_at", nullptr}}));
  list.push_back(backup("tie2", {{"created_at", "2024-02-01T00:00:00+00:00"}}));
  list.push_back(backup("short", {{"created_at", "2024-02-01"}}));
  for (int i = 0; i < 50; ++i) list.push_back(backup("old" + std::to_string(i), {{"created_at", "2023"}}));
  fake_.set("backups", json{{"srv1", list}});

  Answer a = run("backups_list");
  ASSERT_TRUE(a.ok) << a.text;
  auto got = uuids(a);
  ASSERT_EQ(got.size(), 57u);
  std::vector<std::string> head(got.begin(), got.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"mar", "tie1", "tie2", "short", "jan"}));
  EXPECT_EQ(got[5], "old0");
  EXPECT_EQ(got[54], "old49");
  EXPECT_EQ(got[55], "none1");
  EXPECT_EQ(got[56], "none2");

  // 57 backups at 50 per page take two requests, page=1 and page=2, with page written before
  // per_page.
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(log[i].method, "GET");
    EXPECT_EQ(log[i].path, "/api/client/servers/srv1/backups");
    EXPECT_EQ(log[i].query, "page=" + std::to_string(i + 1) + "&per_page=50");
    EXPECT_EQ(log[i].body, "");
  }
}

// Each member is written under a camelCase name. A missing name reads as "", bytes may reach the
// 64-bit maximum, and a member the reader does not know, such as checksum, is dropped.
TEST_F(Backups, ListWritesEveryMemberAndReadsStrictly) {
  fake_.set("backups",
            json{{"srv1", json::array({backup("u1", {{"name", "<absent>"},
                                                     {"completed_at", nullptr},
                                                     {"ignored_files", json::array({"*.log", "tmp"})},
                                                     {"bytes", 18446744073709551615ull},
                                                     {"is_locked", true},
                                                     {"checksum", "sha1:x"}})})}});
  Answer a = run("backups_list");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(
      a.text,
      R"([{"uuid":"u1","name":"","ignoredFiles":["*.log","tmp"],"bytes":18446744073709551615,)"
      R"("createdAt":"2024-01-01T00:00:00+00:00","completedAt":null,"isSuccessful":true,"isLocked":true}])");

  fake_.set("backups", json{{"srv1", json::array()}});
  a = run("backups_list");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "[]");

  // One bad record spoils the whole list.
  json bad[] = {
      json{{"bytes", 1.5}},
      json{{"bytes", -1}},
      json{{"uuid", nullptr}},
      json{{"uuid", "<absent>"}},
      json{{"name", nullptr}},
      json{{"is_locked", nullptr}},
      json{{"is_successful", 1}},
      json{{"ignored_files", json::array({1})}},
      json{{"ignored_files", nullptr}},
      json{{"created_at", 5}},
  };
  for (const json& extra : bad) {
    fake_.set("backups", json{{"srv1", json::array({backup("ok"), backup("bad", extra)})}});
    a = run("backups_list");
    EXPECT_FALSE(a.ok) << extra.dump();
    EXPECT_EQ(a.value(), kUnreadable) << extra.dump();
  }
  // A key named twice in a backup is refused too; positional records are read.
  script("GET", "/backups", 200,
         {{"raw", R"({"data":[{"attributes":{"uuid":"a","uuid":"b"}}]})"}, {"times", 1}});
  a = run("backups_list");
  EXPECT_EQ(a.value(), kUnreadable);
  // The record is read by position: uuid, name, ignored_files, bytes, created_at, completed_at,
  // is_successful. The absent eighth value gives isLocked false.
  script("GET", "/backups", 200, {{"raw", R"({"data":[[["u2","n",[],3,null,null,true]]]})"}, {"times", 1}});
  a = run("backups_list");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"([{"uuid":"u2","name":"n","ignoredFiles":[],"bytes":3,"createdAt":null,)"
                    R"("completedAt":null,"isSuccessful":true,"isLocked":false}])");
}

// The limits count bytes as given, before trimming: a name of at most 191 and an exclusion list of
// at most 20000. 95 "é" plus "x" is 191 bytes and passes; 96 "é" is 192 and fails. The body is
// sent trimmed: an empty name is left out, an empty list is left out, and each exclusion line is
// trimmed before the lines are joined.
TEST_F(Backups, CreateChecksTheTextsAsSentThenSendsThemTrimmed) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    std::string ignored;
    bool locked;
    const char* body;  // nullptr: refused, nothing sent
  } cases[] = {
      {std::string(191, 'n'), "", false, nullptr},
      {std::string(192, 'n'), "", false, nullptr},
      {repeat(e_acute, 95) + "x", "", false, nullptr},
      {repeat(e_acute, 96), "", false, nullptr},
      {" nightly" + std::string(183, ' '), "", false, R"({"is_locked":false,"name":"nightly"})"},
      {"", std::string(20000, 'i'), true, nullptr},
      {"", std::string(20001, 'i'), true, nullptr},
      {"  ", "", false, R"({"is_locked":false})"},
      {" nightly ", "", true, R"({"is_locked":true,"name":"nightly"})"},
      {"\xE3\x80\x80x\xC2\xA0", "\n *.log\nworld/ \t", false,
       R"({"ignored":"*.log\nworld/","is_locked":false,"name":"x"})"},
  };
  for (const Case& c : cases) {
    fake_.clear_requests();
    Answer a = run("backups_create", {{"name", c.name}, {"ignored", c.ignored}, {"locked", c.locked}});
    // This check, not the body field, decides which cases must be refused; a null body only means
    // the body is not compared.
    bool too_long = c.name.size() > 191 || c.ignored.size() > 20000;
    if (too_long) {
      EXPECT_EQ(a.value(), "Nom ou liste d'exclusions trop long") << c.name.size() << "/" << c.ignored.size();
      EXPECT_TRUE(fake_.requests().empty());
      continue;
    }
    ASSERT_TRUE(a.ok) << a.text;
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/api/client/servers/srv1/backups");
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    if (c.body) {
      EXPECT_EQ(log[0].body, c.body) << c.name;
    }
    // The answer is the created backup, so its lock flag echoes the request.
    EXPECT_EQ(a.value()["isLocked"], c.locked);
  }
  // What was created shows in the list.
  Answer list = run("backups_list");
  ASSERT_TRUE(list.ok) << list.text;
  EXPECT_EQ(list.value().size(), 7u);
}

// Each toggle flips the lock and answers the backup; the request is a POST with no body.
TEST_F(Backups, CreateAndLockAnswerTheBackupOrRefuseAnUnexpectedReply) {
  fake_.set("backups", json{{"srv1", json::array({backup("u1")})}});
  Answer a = run("backups_toggle_lock", {{"uuid", "u1"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value()["isLocked"], true);
  a = run("backups_toggle_lock", {{"uuid", "u1"}});
  EXPECT_EQ(a.value()["isLocked"], false);
  auto log = fake_.requests();
  EXPECT_EQ(log.back().method, "POST");
  EXPECT_EQ(log.back().target, "/api/client/servers/srv1/backups/u1/lock");
  EXPECT_EQ(log.back().body, "");

  // JSON that is not a readable backup gives the unexpected-reply text: no attributes, no uuid,
  // negative bytes, or an array. Text that does not parse as JSON, or an empty 204, gives the
  // unreadable text.
  struct Case {
    json route;
    const char* message;
  } cases[] = {
      {{{"body", json{{"object", "backup"}}}}, "Réponse inattendue du panel"},
      {{{"body", json{{"attributes", json{{"name", "x"}}}}}}, "Réponse inattendue du panel"},
      {{{"body", json{{"attributes", json{{"uuid", "x"}, {"bytes", -2}}}}}}, "Réponse inattendue du panel"},
      {{{"body", json::array()}}, "Réponse inattendue du panel"},
      {{{"raw", "<html>ok</html>"}}, kUnreadable},
      {{{"status", 204}}, kUnreadable},
  };
  for (const Case& c : cases) {
    for (const char* command : {"backups_create", "backups_toggle_lock"}) {
      json route = c.route;
      route["times"] = 1;
      bool create = std::string(command) == "backups_create";
      // times 1 limits the scripted reply to one request, so create and toggle each meet it fresh.
      script("POST", create ? "/backups" : "/backups/u1/lock", route.value("status", 200), route);
      a = run(command,
              create ? json{{"name", ""}, {"ignored", ""}, {"locked", false}} : json{{"uuid", "u1"}});
      EXPECT_FALSE(a.ok) << command << " " << c.route.dump();
      EXPECT_EQ(a.value(), c.message) << command << " " << c.route.dump();
    }
  }
  // A positional item reads as well.
  script("POST", "/backups", 200, {{"raw", R"([["u9"]])"}, {"times", 1}});
  a = run("backups_create", {{"name", ""}, {"ignored", ""}, {"locked", false}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value()["uuid"], "u9");
}

// The panel id is resolved first: "nope" answers Panel inconnu even with a bad identifier. Then
// the server identifier and the backup uuid are checked, ahead of the length limits, since a
// 300-byte name still gets the identifier message. Wrong or missing arguments fail during parsing.
TEST_F(Backups, IdentifiersAreCheckedAfterThePanelAndBeforeAnyRequest) {
  fake_.set("backups", json{{"srv1", json::array({backup("u1")})}});
  struct Case {
    const char* command;
    json args;
    std::string message;
  } cases[] = {
      {"backups_list", {{"panelId", "nope"}, {"identifier", "a/b"}}, "Panel inconnu"},
      {"backups_list", {{"identifier", ""}}, kInvalidId},
      {"backups_list", {{"identifier", "a b"}}, kInvalidId},
      {"backups_list", {{"identifier", "s\xC3\xA9rv"}}, kInvalidId},
      {"backups_create",
       {{"identifier", "a/b"}, {"name", std::string(300, 'x')}, {"ignored", ""}, {"locked", true}},
       kInvalidId},
      {"backups_toggle_lock", {{"uuid", "u1/../x"}}, kInvalidId},
      {"backups_toggle_lock", {{"identifier", "../x"}, {"uuid", "u1"}}, kInvalidId},
      {"backups_delete", {{"uuid", ""}}, kInvalidId},
      {"backups_delete", {{"panelId", "nope"}, {"uuid", ""}}, "Panel inconnu"},
      {"backups_restore", {{"uuid", "u 1"}, {"truncate", false}}, kInvalidId},
      {"backups_restore", {{"identifier", "a?b"}, {"uuid", "u1"}, {"truncate", false}}, kInvalidId},
      {"backups_restore", {{"panelId", "nope"}, {"uuid", "u1"}, {"truncate", false}}, "Panel inconnu"},
      {"backups_create",
       {{"name", "x"}, {"ignored", ""}},
       "invalid args `locked` for command `backups_create`: command backups_create missing required key "
       "locked"},
      {"backups_restore",
       {{"uuid", "u1"}, {"truncate", "yes"}},
       "invalid args `truncate` for command `backups_restore`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const Case& c : cases) {
    Answer a = run(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.value(), c.message) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(fake_.requests().empty());
  // A restore that was never sent leaves the monitor as it was.
  EXPECT_TRUE(monitor_->transitions.pending_actions.empty());
  EXPECT_TRUE(monitor_->event_log.entries.empty());
}

// A restore first notes a pending action under "panelId/identifier" and logs an Action event with
// detail "restore". Then it posts truncate as JSON.
TEST_F(Backups, RestoreIsNotedOnlyWhileThePanelTakesIt) {
  fake_.set("backups", json{{"srv1", json::array({backup("u1")})}});
  Answer a = run("backups_restore", {{"uuid", "u1"}, {"truncate", true}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/client/servers/srv1/backups/u1/restore");
  EXPECT_EQ(log[0].body, R"({"truncate":true})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(monitor_->transitions.pending_actions.count("p1/srv1"), 1u);
  ASSERT_EQ(monitor_->event_log.entries.size(), 1u);
  EXPECT_EQ(monitor_->event_log.entries[0].kind, EventKind::Action);
  EXPECT_EQ(monitor_->event_log.entries[0].detail, "restore");

  // Refused or unreachable: the note is taken back (its event stays in the log).
  monitor_->transitions.pending_actions.clear();
  a = run("backups_restore", {{"uuid", "gone"}, {"truncate", false}});
  EXPECT_EQ(a.value(), kGone);
  EXPECT_EQ(fake_.requests().back().body, R"({"truncate":false})");
  EXPECT_TRUE(monitor_->transitions.pending_actions.empty());
  EXPECT_EQ(monitor_->event_log.entries.size(), 2u);

  // Points p1 at a port nobody listens on. The command that follows connects there and fails with
  // the connection wording.
  std::vector<PanelProfile> panels{
      {"p1", "Forge", "http://127.0.0.1:" + std::to_string(refused_port()), false}};
  ASSERT_TRUE(save_panels(dir_, panels));
  a = run("backups_restore", {{"uuid", "u1"}, {"truncate", false}});
  EXPECT_EQ(a.value().get<std::string>().rfind("Connexion impossible : ", 0), 0u) << a.text;
  EXPECT_TRUE(monitor_->transitions.pending_actions.empty());
}

// After a delete the backup leaves the list, and deleting it again gives the gone text.
TEST_F(Backups, DeleteRemovesFromTheList) {
  fake_.set("backups", json{{"srv1", json::array({backup("u1"), backup("u2")})}});
  Answer a = run("backups_delete", {{"uuid", "u1"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  auto log = fake_.requests();
  EXPECT_EQ(log.back().method, "DELETE");
  EXPECT_EQ(log.back().target, "/api/client/servers/srv1/backups/u1");
  EXPECT_EQ(log.back().body, "");
  a = run("backups_list");
  EXPECT_EQ(uuids(a), std::vector<std::string>{"u2"});
  a = run("backups_delete", {{"uuid", "u1"}});
  EXPECT_EQ(a.value(), kGone);
}

// The list keeps the default wording; every other request has management's.
TEST_F(Backups, RefusalsAreWordedByRequestKind) {
  // 401, 403 and 404 read differently for the list than for every other backup request. 429 and
  // 5xx read the same for both. A 502 without a body gives the status line alone.
  struct Case {
    int status;
    json body;
    const char* list;
    const char* others;
  } cases[] = {
      {401, envelope("Unauthenticated."), "Clé API refusée par le panel", kRefused},
      {403, envelope("This action is unauthorized."), "Clé API refusée par le panel", kRefused},
      {404, envelope("Not found."), "Ressource introuvable (URL du panel correcte ?)", kGone},
      {429, envelope("Too Many Attempts."),
       "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant",
       "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant"},
      {500, envelope("x"), "Le panel a répondu 500 Internal Server Error : x",
       "Le panel a répondu 500 Internal Server Error : x"},
      {502, json(), "Le panel a répondu 502 Bad Gateway", "Le panel a répondu 502 Bad Gateway"},
  };
  for (const Case& c : cases) {
    // Reloading the default script drops the routes scripted for the previous status.
    fake_.load(FakePanel::default_script());
    json route{{"body", c.body}};
    // A null body case scripts a route with no body at all.
    if (c.body.is_null()) route = json::object();
    script("GET", "/backups", c.status, route);
    script("POST", "/backups", c.status, route);
    script("POST", "/backups/u1/lock", c.status, route);
    script("POST", "/backups/u1/restore", c.status, route);
    script("DELETE", "/backups/u1", c.status, route);
    Answer a = run("backups_list");
    EXPECT_EQ(a.value(), c.list) << c.status;
    json calls[][2] = {
        {"backups_create", {{"name", "n"}, {"ignored", ""}, {"locked", false}}},
        {"backups_toggle_lock", {{"uuid", "u1"}}},
        {"backups_restore", {{"uuid", "u1"}, {"truncate", false}}},
        {"backups_delete", {{"uuid", "u1"}}},
    };
    for (auto& call : calls) {
      std::string command = call[0].get<std::string>();
      a = run(command, call[1]);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value(), c.others) << c.status << " " << command;
    }
  }
  // 2xx with an empty body: nothing to read for restore and delete.
  fake_.load(FakePanel::default_script());
  // An empty 200 reply and a 204 both answer null.
  script("POST", "/backups/u1/restore", 200, {{"raw", ""}});
  script("DELETE", "/backups/u1", 204);
  EXPECT_EQ(run("backups_restore", {{"uuid", "u1"}, {"truncate", false}}).text, "null");
  EXPECT_EQ(run("backups_delete", {{"uuid", "u1"}}).text, "null");
}

}  // namespace
