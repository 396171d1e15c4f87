// A server's start-up against the fake panel: variables read by structure (an unreadable one left out),
// the images in name order, the key, value and image rules, and the exact requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api_support.h"
#include "manage/panel_refusals.h"
#include "manage/startup.h"
#include "support/await.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// The page form of a fully set variable: camelCase names in a fixed order, which several readable
// items below must render exactly.
const char* kFull =
    R"({"name":"Jar","description":"Fichier","envVariable":"SERVER_JAR","defaultValue":"server.jar",)"
    R"("serverValue":"paper.jar","isEditable":true,"rules":"required|string|max:20"})";

// One variable item is read strictly. Attributes may be an object with snake_case keys or an array
// of the seven values in that order, or the item itself may be such an array. Missing strings
// become "", a missing flag false, and a null default or server value ""; unknown keys are
// skipped. env_variable is required, and a null description, a wrong type, a repeated key, eight
// values or a bare string refuse the item.
TEST(ServerStartup, VariablesAreReadByStructure) {
  const char* full_attrs =
      R"({"name":"Jar","description":"Fichier","env_variable":"SERVER_JAR","default_value":"server.jar",)"
      R"("server_value":"paper.jar","is_editable":true,"rules":"required|string|max:20"})";
  struct Case {
    std::string item;
    std::string page;  // empty: unreadable
  } cases[] = {
      {std::string(R"({"object":"egg_variable","attributes":)") + full_attrs + "}", kFull},
      // The record and the item may come as their values in order.
      {R"({"attributes":["Jar","Fichier","SERVER_JAR","server.jar","paper.jar",true,"required|string|max:20"]})", kFull},
      {std::string("[") + full_attrs + "]", kFull},
      {R"({"attributes":{"env_variable":"A"}})",
       R"({"name":"","description":"","envVariable":"A","defaultValue":"","serverValue":"","isEditable":false,"rules":""})"},
      {R"({"attributes":{"env_variable":"A","default_value":null,"server_value":null,"extra":[1]}})",
       R"({"name":"","description":"","envVariable":"A","defaultValue":"","serverValue":"","isEditable":false,"rules":""})"},
      {R"({"attributes":{"name":"x"}})", ""},
      {R"({"attributes":{"env_variable":"A","description":null}})", ""},
      {R"({"attributes":{"env_variable":"A","is_editable":"true"}})", ""},
      {R"({"attributes":{"env_variable":"A","rules":["required"]}})", ""},
      {R"({"attributes":{"env_variable":"A","default_value":5}})", ""},
      {R"({"attributes":{"env_variable":"A","env_variable":"B"}})", ""},
      {R"({"attributes":{"env_variable":"A"},"attributes":{"env_variable":"B"}})", ""},
      {R"({"attributes":null})", ""},
      {R"({"env_variable":"A"})", ""},
      {R"({"attributes":["N","D","A","d","s",true,"r","extra"]})", ""},
      {R"("A")", ""},
  };
  for (const Case& c : cases) {
    auto v = variable_item_from(c.item);
    std::string got;
    // got stays empty when the item is refused, which the cases mark with an empty page.
    if (v) variable_json(*v, got);
    EXPECT_EQ(got, c.page) << c.item;
  }
}

// The whole reply is read leniently. A non-object reply, or data and meta of the wrong type, gives
// empty fields, and commands or image lists of the wrong type are dropped. An unreadable variable
// is left out while the rest keep their order. Images are sorted by the bytes of their names, with
// non-string values dropped. A repeated key outside a variable keeps the later value.
TEST(ServerStartup, InfoOfAReply) {
  struct Case {
    std::string reply;
    std::string answer;
  } cases[] = {
      {"{}", R"({"variables":[],"command":"","rawCommand":"","dockerImages":{}})"},
      {"[]", R"({"variables":[],"command":"","rawCommand":"","dockerImages":{}})"},
      {R"({"data":{},"meta":[]})", R"({"variables":[],"command":"","rawCommand":"","dockerImages":{}})"},
      // The unreadable second variable is left out; the others keep their order.
      {R"({"data":[{"attributes":{"env_variable":"B"}},{"attributes":{"name":"no variable"}},)"
       R"({"attributes":{"env_variable":"A"}}],"meta":{"startup_command":"java -Xmx1G","raw_startup_command":"java {{M}}",)"
       R"("docker_images":{"B":"img/b","A":"img/a","N":5,"Z":null,"C":"img/c"}}})",
       R"({"variables":[{"name":"","description":"","envVariable":"B","defaultValue":"","serverValue":"","isEditable":false,"rules":""},)"
       R"({"name":"","description":"","envVariable":"A","defaultValue":"","serverValue":"","isEditable":false,"rules":""}],)"
       R"("command":"java -Xmx1G","rawCommand":"java {{M}}","dockerImages":{"A":"img/a","B":"img/b","C":"img/c"}})"},
      {R"({"meta":{"startup_command":5,"raw_startup_command":null,"docker_images":["img/a"]}})",
       R"({"variables":[],"command":"","rawCommand":"","dockerImages":{}})"},
      // Byte order of the names: upper case before lower case, accents last.
      {R"({"meta":{"docker_images":{"é":"3","b":"2","B":"1"}}})",
       R"({"variables":[],"command":"","rawCommand":"","dockerImages":{"B":"1","b":"2","é":"3"}})"},
      // Outside a variable a repeated key is not refused: the later one counts.
      {R"({"data":[{"attributes":{"env_variable":"A"}}],"data":[{"attributes":{"env_variable":"B"}}],)"
       R"("meta":{"startup_command":"a"},"meta":{"startup_command":"b"}})",
       R"({"variables":[{"name":"","description":"","envVariable":"B","defaultValue":"","serverValue":"","isEditable":false,"rules":""}],)"
       R"("command":"b","rawCommand":"","dockerImages":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(startup_info_json(c.reply), c.answer) << c.reply;
}

// Server a1b2 has an editable variable and a locked one, and offers two images.
class ServerStartupPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set("servers", json::array({FakePanel::server("a1b2", "Alpha")}));
    json vars = json::array(
        {json{{"name", "Jar"},
              {"description", "Fichier"},
              {"env_variable", "SERVER_JAR"},
              {"default_value", "server.jar"},
              {"server_value", "server.jar"},
              {"is_editable", true},
              {"rules", "required|string"}},
         json{{"name", "Locked"}, {"env_variable", "LOCKED"}, {"is_editable", false}}});
    fake_.set("startup", json{{"a1b2", {{"variables", vars}, {"docker_images", {{"Java 17", "img:17"}, {"Java 21", "img:21"}}}}}});
  }
  FakePanel fake_;
  // The client built against the fake, shared by every test of the fixture.
  ApiClient c_ = api_for(fake_);
};

TEST_F(ServerStartupPanel, GetAndSetVariable) {
  auto info = await_task(startup_get(c_, "a1b2"));
  ASSERT_TRUE(info) << info.error();
  json i = json::parse(*info);
  EXPECT_EQ(i["variables"].size(), 2u);
  // The images come back as an object from name to image.
  EXPECT_EQ(i["dockerImages"], json({{"Java 17", "img:17"}, {"Java 21", "img:21"}}));
  // The reading is one GET of /startup.
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/startup");

  fake_.clear_requests();
  // The value is sent as given, surrounding spaces included, and the answer is the variable as the
  // panel returns it after the change.
  auto set = await_task(startup_set_variable(c_, "a1b2", "SERVER_JAR", " paper.jar "));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, R"({"name":"Jar","description":"Fichier","envVariable":"SERVER_JAR","defaultValue":"server.jar",)"
                  R"("serverValue":" paper.jar ","isEditable":true,"rules":"required|string"})");
  log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/startup/variable");
  EXPECT_EQ(log[0].body, R"({"key":"SERVER_JAR","value":" paper.jar "})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  // The change shows in the next reading.
  info = await_task(startup_get(c_, "a1b2"));
  // The fake keeps the new value.
  EXPECT_EQ(json::parse(*info)["variables"][0]["serverValue"], " paper.jar ");

  // Any key that passes the rule is sent; the panel decides.
  auto locked = await_task(startup_set_variable(c_, "a1b2", "LOCKED", "x"));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(),
            "Le panel a répondu 400 Bad Request : The environment variable you are trying to edit is read-only.");
}

// A key is 1 to 191 ASCII letters, digits and underscores, and is checked before the value. A
// value may be 10000 bytes, so 4999 v plus a two-byte letter (5001 bytes) passes, while 9999 v
// plus one (10001 bytes) is refused.
TEST_F(ServerStartupPanel, KeyAndValueRules) {
  struct Case {
    std::string key;
    std::string value;
    const char* message;  // nullptr: sent
  } cases[] = {
      {std::string(191, 'K'), "", nullptr},
      {std::string(192, 'K'), "", "Nom de variable invalide"},
      {"", "", "Nom de variable invalide"},
      {"SERVER-JAR", std::string(20000, 'v'), "Nom de variable invalide"},
      {" SERVER_JAR", "", "Nom de variable invalide"},
      {"SERVER_JAR ", "", "Nom de variable invalide"},
      {"SERVÉR", "", "Nom de variable invalide"},
      {"a_1_Z", std::string(10000, 'v'), nullptr},
      {"a_1_Z", std::string(10001, 'v'), "Valeur trop longue"},
      {"a_1_Z", std::string(4999, 'v') + "é", nullptr},
      {"a_1_Z", std::string(9999, 'v') + "é", "Valeur trop longue"},
  };
  // The fake panel refuses unknown keys; the request is what matters here.
  for (const Case& k : cases) {
    fake_.clear_requests();
    auto r = await_task(startup_set_variable(c_, "a1b2", k.key, k.value));
    if (k.message) {
      ASSERT_FALSE(r) << k.key;
      EXPECT_EQ(r.error(), k.message) << k.key;
      // A refused key or value sends nothing.
      EXPECT_TRUE(fake_.requests().empty()) << k.key;
    } else {
      ASSERT_EQ(fake_.requests().size(), 1u) << k.key;
      // Passing pairs are sent exactly as given.
      EXPECT_EQ(fake_.requests()[0].body, json({{"key", k.key}, {"value", k.value}}).dump());
    }
  }
  // The server identifier is checked before the key, so the empty key gives no message of its own.
  auto bad = await_task(startup_set_variable(c_, "a b", "", ""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Identifiant de serveur invalide");
}

// A reply that is JSON but not a readable variable is unexpected; one that is not JSON at all is
// unreadable.
TEST_F(ServerStartupPanel, SetVariableReplies) {
  const std::string path = "/api/client/servers/a1b2/startup/variable";
  struct Case {
    const char* raw;
    const char* message;
  } cases[] = {
      {"{}", "Réponse inattendue du panel"},
      {R"({"attributes":{"name":"x"}})", "Réponse inattendue du panel"},
      {R"({"attributes":{"env_variable":"A","env_variable":"A"}})", "Réponse inattendue du panel"},
      {R"({"attributes":{"env_variable":"A","is_editable":1}})", "Réponse inattendue du panel"},
      {"", kUnreadableText},
  };
  for (const Case& k : cases) {
    fake_.set("routes", json::array({json{{"method", "PUT"}, {"path", path}, {"raw", k.raw}}}));
    auto r = await_task(startup_set_variable(c_, "a1b2", "SERVER_JAR", "x"));
    ASSERT_FALSE(r) << k.raw;
    EXPECT_EQ(r.error(), k.message) << k.raw;
  }
  // Both calls read a body, so a 204 or an HTML 200 is refused as unreadable as well.
  expect_refusals(fake_, "PUT", path, true, [&] { return await_task(startup_set_variable(c_, "a1b2", "A", "x")); });
  expect_refusals(fake_, "GET", "/api/client/servers/a1b2/startup", true,
                  [&] { return await_task(startup_get(c_, "a1b2")); });
}

// An image is 1 to 191 characters without white space, counting tab, newline and the Unicode
// spaces; nothing is sent for a refused one.
TEST_F(ServerStartupPanel, ImageRuleAndRequest) {
  struct Case {
    std::string image;
    bool sent;
  } cases[] = {
      {"img:21", true},
      {std::string(191, 'i'), true},
      {std::string(192, 'i'), false},
      {"", false},
      {"img 21", false},
      {"img:21\t", false},
      {"\nimg:21", false},
      {"img\u00a021", false},
      {"img\u200921", false},
  };
  const std::string path = "/api/client/servers/a1b2/settings/docker-image";
  // Every accepted image gets a 204.
  fake_.set("routes", json::array({json{{"method", "PUT"}, {"path", path}, {"status", 204}}}));
  for (const Case& k : cases) {
    fake_.clear_requests();
    auto r = await_task(startup_set_image(c_, "a1b2", k.image));
    if (!k.sent) {
      ASSERT_FALSE(r) << k.image;
      EXPECT_EQ(r.error(), "Image Docker invalide");
      EXPECT_TRUE(fake_.requests().empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].target, path);
    EXPECT_EQ(log[0].body, R"({"docker_image":")" + k.image + R"("})");
    EXPECT_EQ(log[0].header("content-type"), "application/json");
  }
  // No body is read: an empty reply or a page of text both succeed.
  for (json route : {json{{"status", 200}, {"raw", "<html>ok</html>"}}, json{{"status", 200}, {"raw", "{}"}}}) {
    route["method"] = "PUT";
    route["path"] = path;
    fake_.set("routes", json::array({route}));
    EXPECT_TRUE(await_task(startup_set_image(c_, "a1b2", "img:21")));
  }
  // reads_body is false, so only the status refusals apply.
  expect_refusals(fake_, "PUT", path, false, [&] { return await_task(startup_set_image(c_, "a1b2", "img:21")); });
  // Against the panel's own rule: only offered images are taken, and the server's details show the change.
  fake_.set("routes", json::array());
  auto refused = await_task(startup_set_image(c_, "a1b2", "img:8"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Le panel a répondu 400 Bad Request : The requested Docker image is not allowed for this server.");
  // An offered image still passes afterwards.
  ASSERT_TRUE(await_task(startup_set_image(c_, "a1b2", "img:21")));
}

}  // namespace
