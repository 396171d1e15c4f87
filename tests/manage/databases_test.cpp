// A server's databases as the page calls them: the requests the panel receives, the name and remote checks,
// the lenient reading of records, and passwords kept out of every failure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "manage/managed_server.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Expected when a server identifier is malformed; the cases further down expect it for a malformed
// database id too, such as "a/b", "" or "d 1".
constexpr const char* kInvalidServerId = "Identifiant de serveur invalide";
// Expected both when a listed record has no text id and when the creation reply carries no id.
constexpr const char* kNoDatabaseId = "Base de données sans identifiant";
// The create test compares answers to these two exact texts, and only these two count as refusals
// there.
constexpr const char* kBadName = "Nom de base invalide (lettres, chiffres, _ - . ; 48 caractères max)";
constexpr const char* kBadRemote = "Connexions autorisées invalides (ex. % ou 192.168.1.%)";

// Builds one record as the panel sends it: the id also feeds name and username, with the prefixes
// "s1_" and "u1_", and the password sits three levels deep under relationships, password and
// attributes.
json database(const std::string& id, const std::string& password = "s3cret-pw") {
  return json{{"id", id},
              {"host", {{"address", "db.local"}, {"port", 3307}}},
              {"name", "s1_" + id},
              {"username", "u1_" + id},
              {"connections_from", "10.0.0.%"},
              {"max_connections", 5},
              {"relationships",
               {{"password", {{"object", "database_password"}, {"attributes", {{"password", password}}}}}}}};
}

using Databases = ManagedServer;

// The answer keeps the records in the order the panel gave, so "zz" comes before "aa" and nothing
// is sorted.
TEST_F(Databases, ListAsksForPasswordsAndAnswersInThePanelsOrder) {
  // Seeds the database list of server "srv1", which is the server these commands act on.
  fake_.set("databases", json{{"srv1", json::array({database("zz"), database("aa")})}});
  Answer a = run("databases_list");
  ASSERT_TRUE(a.ok) << a.text;
  // Each record is flattened: host.address and host.port become top-level "host" and "port", and
  // members are renamed to camelCase.
  EXPECT_EQ(a.text, R"([{"id":"zz","name":"s1_zz","username":"u1_zz","host":"db.local","port":3307,)"
                    R"("connectionsFrom":"10.0.0.%","maxConnections":5,"password":"s3cret-pw"},)"
                    R"({"id":"aa","name":"s1_aa","username":"u1_aa","host":"db.local","port":3307,)"
                    R"("connectionsFrom":"10.0.0.%","maxConnections":5,"password":"s3cret-pw"}])");
  // Listing costs exactly one GET, and the password is asked for through the query, not through a
  // body.
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/client/servers/srv1/databases");
  EXPECT_EQ(log[0].query, "include=password");
  EXPECT_EQ(log[0].body, "");
}

// Each case starts from a full record and changes a few members. Examples: a text port or a
// negative port falls back to 3306, a port of 65536 + 22 keeps its low 16 bits and gives 22, and
// 4294967296 + 7 connections keeps the low 32 bits and gives 7. A missing or non-text
// connections_from becomes "%", while an empty one stays empty.
TEST_F(Databases, RecordsTakeAFallbackForEveryMemberButTheId) {
  struct Case {
    json attributes;  // replaces the record's members; "<absent>" removes one
    // A fragment that must appear in the answer; the other members are not checked here.
    const char* answer;
  } cases[] = {
      {{{"host", {{"address", "h"}}}}, R"("host":"h","port":3306)"},
      {{{"host", {{"address", "h"}, {"port", "5432"}}}}, R"("host":"h","port":3306)"},
      {{{"host", {{"address", 5}, {"port", -1}}}}, R"("host":"","port":3306)"},
      {{{"host", {{"address", "h"}, {"port", 3306.5}}}}, R"("host":"h","port":3306)"},
      {{{"host", {{"address", "h"}, {"port", 65536 + 22}}}}, R"("host":"h","port":22)"},
      {{{"host", "db:3306"}}, R"("host":"","port":3306)"},
      {{{"max_connections", nullptr}}, R"("maxConnections":0)"},
      {{{"max_connections", 4294967296ull + 7}}, R"("maxConnections":7)"},
      {{{"connections_from", "<absent>"}}, R"("connectionsFrom":"%")"},
      {{{"connections_from", ""}}, R"("connectionsFrom":"")"},
      {{{"connections_from", 1}}, R"("connectionsFrom":"%")"},
      {{{"name", "<absent>"}, {"username", nullptr}}, R"("name":"","username":"")"},
      {{{"relationships", "<absent>"}}, R"("password":null)"},
      {{{"relationships", {{"password", {{"attributes", {{"password", 12}}}}}}}}, R"("password":null)"},
      {{{"relationships", {{"password", {{"password", "flat"}}}}}}, R"("password":null)"},
  };
  // The list is replaced for every case, so the answer only ever holds the one changed record.
  for (const Case& c : cases) {
    json d = database("d1");
    // The text "<absent>" removes the member; any other value, null included, overwrites it.
    for (auto& [k, v] : c.attributes.items()) {
      if (v.is_string() && v == "<absent>")
        d.erase(k);
      else
        d[k] = v;
    }
    fake_.set("databases", json{{"srv1", json::array({d})}});
    Answer a = run("databases_list");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_NE(a.text.find(c.answer), std::string::npos) << a.text;
    // The password member is always written, as null when the relationship is missing, has a
    // non-text password or lacks the attributes level.
    EXPECT_NE(a.text.find(R"("password":)"), std::string::npos) << a.text;  // never left out
  }

  // A list without a data array is an empty list; one record without a text id spoils it all, and the
  // message never carries a password.
  struct Reply {
    // The whole reply the panel sends for the list, not one record.
    json body;
    const char* answer;  // JSON text of the answer
  } replies[] = {
      {json{{"data", json::array()}}, "[]"},
      {json::object(), "[]"},
      {json{{"data", json{{"a", 1}}}}, "[]"},
      {json::array(), "[]"},
      {json{{"data", json::array({json{{"attributes", database("ok")}}, json{{"attributes",
                                                                              [] {
                                                                                // Gives a record a numeric id and a distinctive
                                                                                // password, so the failure message can be searched
                                                                                // for that password.
                                                                                json d =
                                                                                    database("x", "leak-me");
                                                                                d["id"] = 5;
                                                                                return d;
                                                                              }()}}})}},
       R"("Base de données sans identifiant")"},
      {json{{"data", json::array({json{{"attributes", "x"}}})}}, R"("Base de données sans identifiant")"},
      {json{{"data", json::array({database("bare")})}}, R"("Base de données sans identifiant")"},
  };
  for (const Reply& r : replies) {
    // The script is reset to its defaults before each reply, so one case's route cannot leak into
    // the next.
    fake_.load(FakePanel::default_script());
    script("GET", "/databases", 200, {{"body", r.body}});
    Answer a = run("databases_list");
    // Failures come back as JSON text too, which is why the expected messages carry their quotes.
    // A non-array "data", an empty object or a top-level array all read as an empty list.
    EXPECT_EQ(a.text, r.answer) << r.body.dump();
    EXPECT_EQ(a.text.find("leak-me"), std::string::npos);
  }
}

// Cases: 48 letters pass and 49 are refused. A name holding a space, "$" or a non-ASCII letter is
// refused. The name is checked before the remote, so "a$b" with a bad remote gets the name
// message. A remote of 191 characters passes and 192 is refused. Inner spaces or commas in a
// remote are refused, while blanks at its ends are trimmed, and a remote left empty is sent as
// "%".
TEST_F(Databases, CreateChecksNameThenRemoteAndSendsThemTrimmed) {
  struct Case {
    std::string name;
    std::string remote;
    // A null answer means accepted without checking the body; here that is the 191-character
    // remote.
    const char* answer;  // a message, or the body that was sent
  } cases[] = {
      {std::string(48, 'a'), "",
       R"({"database":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","remote":"%"})"},
      {std::string(49, 'a'), "", kBadName},
      {"  \t", "%", kBadName},
      {"", "%", kBadName},
      {" \xC2\xA0shop_db-1.x\xE2\x80\x83", " \n", R"({"database":"shop_db-1.x","remote":"%"})"},
      {"caf\xC3\xA9", "%", kBadName},
      {"my db", "%", kBadName},
      {"a$b", "%", kBadName},
      {"a$b", "bad remote", kBadName},
      {"db", "192.168.1.%", R"({"database":"db","remote":"192.168.1.%"})"},
      {"db", " 10.0.0.0/255.255.255.0 ", R"({"database":"db","remote":"10.0.0.0/255.255.255.0"})"},
      {"db", "fe80::1", R"({"database":"db","remote":"fe80::1"})"},
      {"db", std::string(191, '1'), nullptr},
      {"db", std::string(192, '1'), kBadRemote},
      {"db", "10.0.0.1 ", R"({"database":"db","remote":"10.0.0.1"})"},
      {"db", "10.0.0.1 10.0.0.2", kBadRemote},
      {"db", "10.0.0.1,10.0.0.2", kBadRemote},
      {"db", "h\xC3\xB4te", kBadRemote},
  };
  for (const Case& c : cases) {
    // Clears the log so that each case sees only its own request.
    fake_.clear_requests();
    Answer a = run("databases_create", {{"name", c.name}, {"remote", c.remote}});
    // A null answer counts as accepted, so it is tested before the string comparisons.
    bool refused = c.answer && (std::string(c.answer) == kBadName || std::string(c.answer) == kBadRemote);
    if (refused) {
      EXPECT_EQ(a.value(), c.answer) << c.name << " / " << c.remote;
      // A refused name or remote never reaches the panel.
      EXPECT_TRUE(fake_.requests().empty());
      continue;
    }
    ASSERT_TRUE(a.ok) << c.name << " / " << c.remote << ": " << a.text;
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/api/client/servers/srv1/databases");
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    if (c.answer) {
      EXPECT_EQ(log[0].body, c.answer);
    }
    // The answer's name must start with the "s1_" prefix.
    EXPECT_EQ(a.value()["name"].get<std::string>().rfind("s1_", 0), 0u);
  }
  // Created databases show in the list, with their passwords.
  Answer list = run("databases_list");
  ASSERT_TRUE(list.ok) << list.text;
  // Seven cases above were accepted, and the list holds exactly those seven, so server "srv1"
  // starts with no databases.
  EXPECT_EQ(list.value().size(), 7u);
  EXPECT_TRUE(list.value()[0]["password"].is_string());

  // The panel created it but answered no id.
  script("POST", "/databases", 200, {{"body", json{{"attributes", json{{"name", "x"}}}}}});
  Answer a = run("databases_create", {{"name", "db"}, {"remote", ""}});
  EXPECT_EQ(a.value(), kNoDatabaseId);
}

TEST_F(Databases, RotateAndDeleteCheckTheDatabaseIdFirst) {
  // The single database starts with the password "old".
  fake_.set("databases", json{{"srv1", json::array({database("d1", "old")})}});
  Answer a = run("databases_rotate", {{"id", "d1"}});
  ASSERT_TRUE(a.ok) << a.text;
  // The answer carries the new password that the panel returned.
  EXPECT_EQ(a.value()["password"], "old-rotated");
  auto log = fake_.requests();
  EXPECT_EQ(log.back().method, "POST");
  EXPECT_EQ(log.back().target, "/api/client/servers/srv1/databases/d1/rotate-password");
  EXPECT_EQ(log.back().body, "");

  a = run("databases_delete", {{"id", "d1"}});
  ASSERT_TRUE(a.ok) << a.text;
  // A successful deletion answers JSON null.
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(fake_.requests().back().method, "DELETE");
  EXPECT_EQ(fake_.requests().back().target, "/api/client/servers/srv1/databases/d1");
  EXPECT_EQ(run("databases_list").text, "[]");
  // Once the database is gone, both commands get the 404 wording shown in the refusals test.
  EXPECT_EQ(run("databases_delete", {{"id", "d1"}}).value(), "Élément introuvable (supprimé entre-temps ?)");
  EXPECT_EQ(run("databases_rotate", {{"id", "d1"}}).value(), "Élément introuvable (supprimé entre-temps ?)");

  // Clears the log so the final check proves that none of the cases below sent anything.
  fake_.clear_requests();
  struct Case {
    const char* command;
    json args;
    const char* message;
  } cases[] = {
      {"databases_delete", {{"id", "a/b"}}, kInvalidServerId},
      {"databases_delete", {{"id", ""}}, kInvalidServerId},
      {"databases_rotate", {{"id", "d 1"}}, kInvalidServerId},
      {"databases_rotate", {{"identifier", "x/y"}, {"id", "d1"}}, kInvalidServerId},
      {"databases_list", {{"identifier", "x y"}}, kInvalidServerId},
      {"databases_create", {{"identifier", ""}, {"name", ""}, {"remote", ""}}, kInvalidServerId},
      {"databases_create",
       {{"panelId", "nope"}, {"identifier", ""}, {"name", ""}, {"remote", ""}},
       "Panel inconnu"},
      {"databases_create",
       {{"name", "db"}},
       "invalid args `remote` for command `databases_create`: command databases_create missing required key "
       "remote"},
  };
  for (const Case& c : cases) {
    a = run(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value(), c.message) << c.command << " " << c.args.dump();
  }
  // Every case fails before any request reaches the panel.
  EXPECT_TRUE(fake_.requests().empty());
}

// Each status gets the same wording from all four commands. 401 and 403 share one text, and only
// the 500 message carries the "x" from the reply body.
TEST_F(Databases, RefusalsHaveManagementWording) {
  struct Case {
    int status;
    const char* message;
  } cases[] = {
      {401, "Accès refusé : ce compte n'a pas la permission nécessaire sur ce serveur"},
      {403, "Accès refusé : ce compte n'a pas la permission nécessaire sur ce serveur"},
      {404, "Élément introuvable (supprimé entre-temps ?)"},
      {429, "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant"},
      {500, "Le panel a répondu 500 Internal Server Error : x"},
  };
  for (const Case& c : cases) {
    fake_.load(FakePanel::default_script());
    // Scripts the same failing status on the route of every command.
    for (auto [method, path] :
         {std::pair{"GET", "/databases"}, std::pair{"POST", "/databases"},
          std::pair{"POST", "/databases/d1/rotate-password"}, std::pair{"DELETE", "/databases/d1"}})
      script(method, path, c.status, {{"body", envelope("x")}});
    EXPECT_EQ(run("databases_list").value(), c.message);
    EXPECT_EQ(run("databases_create", {{"name", "db"}, {"remote", ""}}).value(), c.message);
    EXPECT_EQ(run("databases_rotate", {{"id", "d1"}}).value(), c.message);
    EXPECT_EQ(run("databases_delete", {{"id", "d1"}}).value(), c.message);
  }
  // A 2xx reply that is not JSON fails the readers, not the deletion.
  fake_.load(FakePanel::default_script());
  // A 204 reply with no body on the list, and an HTML reply to the rotation, both fail while
  // decoding; the deletion reads no body, so its 204 still succeeds.
  script("GET", "/databases", 204);
  script("POST", "/databases/d1/rotate-password", 200, {{"raw", "<html></html>"}});
  script("DELETE", "/databases/d1", 204);
  EXPECT_EQ(run("databases_list").value(), "Réponse illisible : error decoding response body");
  EXPECT_EQ(run("databases_rotate", {{"id", "d1"}}).value(),
            "Réponse illisible : error decoding response body");
  EXPECT_EQ(run("databases_delete", {{"id", "d1"}}).text, "null");
}

}  // namespace
