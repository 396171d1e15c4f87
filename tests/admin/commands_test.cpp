// The administration commands as the page calls them: arguments, the admin key
// read from the vault for every command, the panel's client before any check,
// and answers against the fake panel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/fake_panel.h"
#include "store/panels.h"
#include "store/store_fixture.h"
#include "store/vault.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Two panels point at the same fake. "p-admin" stores both a client and an admin key; "p-plain"
// stores only a client key. That makes "p-plain" the panel without an admin key in every test.
class AdminCommands : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::vector<PanelProfile> panels{{"p-admin", "Forge", fake_.base_url(), true},
                                     {"p-plain", "Plain", fake_.base_url(), false}};
    ASSERT_TRUE(save_panels(dir_, panels));
    ASSERT_TRUE(store_key("p-admin", KeyKind::Client, FakePanel::kClientKey));
    ASSERT_TRUE(store_key("p-admin", KeyKind::Admin, FakePanel::kAdminKey));
    ASSERT_TRUE(store_key("p-plain", KeyKind::Client, FakePanel::kClientKey));
  }

  // A form with empty or zero content. It is used only where the command must stop on the admin
  // key before it looks at the form's values.
  static json bad_form() {
    return json{{"name", ""},    {"userId", 0}, {"eggId", 0},  {"dockerImage", ""}, {"startup", ""},
                {"memoryMb", 1}, {"diskMb", 0}, {"cpuPct", 0}, {"allocationId", 0}};
  }

  FakePanel fake_;
};

// Every admin command, even one carrying a bad IP or port 80, first answers that the panel has no
// admin key. An unknown panel id answers "Panel inconnu". No request reaches the fake in either
// case.
TEST_F(AdminCommands, EveryCommandNeedsTheAdminKeyFirst) {
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"admin_overview", json::object()},
      {"admin_eggs", json::object()},
      {"admin_server_create", json{{"server", bad_form()}}},
      {"admin_server_suspend", json{{"serverId", 1}, {"suspended", true}}},
      {"admin_allocations", json{{"nodeId", 1}}},
      {"admin_allocations_create", json{{"nodeId", 1}, {"ip", "bad ip"}, {"ports", "80"}, {"alias", "a b"}}},
      {"admin_allocation_delete", json{{"nodeId", 1}, {"allocationId", 2}}},
  };
  for (const Case& c : cases) {
    json args = c.args;
    args["panelId"] = "p-plain";
    Answer a = call(c.command, args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.value(), "Aucune clé admin n'est configurée pour ce panel") << c.command;
    args["panelId"] = "nope";
    a = call(c.command, args);
    EXPECT_EQ(a.value(), "Panel inconnu") << c.command;
  }
  EXPECT_TRUE(fake_.requests().empty());

  // A vault that lost the admin key answers its own message, still before
  // anything is sent.
  delete_key("p-admin", KeyKind::Admin);
  Answer a = call("admin_overview", {{"panelId", "p-admin"}});
  // rfind with position 0 checks only that the message starts with this prefix. The text after it
  // is not pinned.
  EXPECT_EQ(a.value().get<std::string>().rfind("Clé API introuvable dans le coffre : ", 0), 0u) << a.text;
  EXPECT_TRUE(fake_.requests().empty());
}

// These cases use "p-plain", which has no admin key. The argument errors still win, so decoding
// the arguments comes before the key check. A negative or fractional number is refused where a u64
// is expected.
TEST_F(AdminCommands, ArgumentsAreReadBeforeAnythingElse) {
  struct Case {
    const char* command;
    json args;
    const char* message;
  } cases[] = {
      {"admin_overview", json::object(),
       "invalid args `panelId` for command `admin_overview`: command "
       "admin_overview missing required key panelId"},
      {"admin_server_create", json{{"panelId", "p-plain"}},
       "invalid args `server` for command `admin_server_create`: command "
       "admin_server_create missing required "
       "key server"},
      {"admin_server_create", json{{"panelId", "p-plain"}, {"server", json{{"name", nullptr}}}},
       "invalid args `server` for command `admin_server_create`: invalid type: "
       "null, expected a string"},
      {"admin_server_suspend", json{{"panelId", "p-plain"}, {"serverId", -1}, {"suspended", true}},
       "invalid args `serverId` for command `admin_server_suspend`: invalid "
       "value: integer `-1`, expected u64"},
      {"admin_allocations", json{{"panelId", "p-plain"}, {"nodeId", 1.5}},
       "invalid args `nodeId` for command `admin_allocations`: invalid type: "
       "floating point `1.5`, expected u64"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value(), c.message) << c.command;
  }
}

// The fake holds bare records. The overview fills absent fields with "", 0 or false, and gives an
// empty "users" list when none were set. Creating allocations and suspending answer "null".
TEST_F(AdminCommands, AnswersThroughTheFakePanel) {
  fake_.set("nodes", json::array({json{{"id", 1}, {"name", "N"}}}));
  fake_.set("adminServers", json::array({json{{"id", 4}, {"name", "S"}}}));
  fake_.set("allocations", json{{"1", json::array({json{{"id", 9}, {"ip", "10.0.0.1"}, {"port", 25565}}})}});
  fake_.set("nests", json::array());

  Answer a = call("admin_overview", {{"panelId", "p-admin"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(
      a.text,
      R"({"nodes":[{"id":1,"name":"N","fqdn":"","scheme":"","memoryMb":0,"memoryAllocatedMb":0,)"
      R"("memoryOverallocate":0,"diskMb":0,"diskAllocatedMb":0,"diskOverallocate":0,"maintenance":false}],)"
      R"("users":[],"servers":[{"id":4,"identifier":"","name":"S","userId":0,"nodeId":0,"suspended":false,)"
      R"("memoryMb":0,"diskMb":0}]})");
  a = call("admin_eggs", {{"panelId", "p-admin"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "[]");
  a = call("admin_allocations", {{"panelId", "p-admin"}, {"nodeId", 1}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"([{"id":9,"ip":"10.0.0.1","alias":null,"port":25565,"assigned":false}])");
  a = call("admin_allocations_create",
           {{"panelId", "p-admin"}, {"nodeId", 1}, {"ip", "10.0.0.1"}, {"ports", "25566"}, {"alias", ""}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  a = call("admin_allocation_delete", {{"panelId", "p-admin"}, {"nodeId", 1}, {"allocationId", 9}});
  ASSERT_TRUE(a.ok) << a.text;
  a = call("admin_server_suspend", {{"panelId", "p-admin"}, {"serverId", 4}, {"suspended", true}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");

  json form{{"name", "New"}, {"userId", 1}, {"eggId", 2},  {"dockerImage", "img"}, {"startup", "run"},
            {"memoryMb", 0}, {"diskMb", 0}, {"cpuPct", 0}, {"allocationId", 10}};
  a = call("admin_server_create", {{"panelId", "p-admin"}, {"server", form}});
  ASSERT_TRUE(a.ok) << a.text;
  // The form carries no node, yet the answer reports nodeId 1, so that value comes from the
  // panel's reply.
  EXPECT_EQ(a.value()["name"], "New");
  EXPECT_EQ(a.value()["nodeId"], 1);
  // Every request made by these commands carried the admin key, not the client key.
  for (const auto& r : fake_.requests())
    EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + FakePanel::kAdminKey) << r.target;

  // The key is read from the vault for every command: a replaced key is used at
  // once.
  ASSERT_TRUE(store_key("p-admin", KeyKind::Admin, "ptla_replaced"));
  // The fake refuses the new key, and the header shows the new key was the one sent. The vault was
  // read again, not a key kept from earlier calls.
  a = call("admin_eggs", {{"panelId", "p-admin"}});
  EXPECT_EQ(a.value(),
            "Clé admin refusée : il faut une clé Application avec "
            "les droits en écriture");
  EXPECT_EQ(fake_.requests().back().header("authorization"), "Bearer ptla_replaced");
}

TEST_F(AdminCommands, TheAdminKeyNeverFollowsARedirectElsewhere) {
  FakePanel other;
  fake_.add_route(
      json{{"path", "/api/application/nests"},
           {"status", 307},
           {"headers", {{"Location", other.base_url() + "/api/application/nests?per_page=100"}}}});
  // The 307 points at a second fake. That fake receives exactly one request with no authorization
  // header, and the command ends with the same refusal message as for a wrong key.
  Answer a = call("admin_eggs", {{"panelId", "p-admin"}});
  ASSERT_EQ(other.requests().size(), 1u) << a.text;
  EXPECT_FALSE(other.requests()[0].header("authorization").has_value());
  EXPECT_EQ(a.value(),
            "Clé admin refusée : il faut une clé Application avec "
            "les droits en écriture");
}

}  // namespace
