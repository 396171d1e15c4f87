// The admin requests against the fake panel: admin_request_json's wording, the overview's three lists,
// server creation and suspension.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/overview.h"
#include "admin/request.h"
#include "admin/servers.h"
#include "api/api_support.h"
#include "api/request.h"
#include "support/await.h"
#include "util/json_read.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// admin_request_json maps each status to a fixed message: 401 and 403 share kAdminRefused, 404
// gives kAdminNotFound, 422 adds the first error detail after the status line, other errors give
// the status line alone; an empty or cut-off 2xx body is unreadable, and any JSON in a 2xx, a
// string in a 201 included, is returned.
TEST(AdminRequests, RequestJsonWording) {
  FakePanel fake;
  ApiClient c = api_for(fake, FakePanel::kAdminKey);
  const std::string path = "/api/application/anything";
  struct Case {
    json route;
    const char* value;    // answered JSON, or nullptr
    const char* message;  // else this message
  } cases[] = {
      {json{{"status", 401}}, nullptr, kAdminRefused},
      {json{{"status", 403}}, nullptr, kAdminRefused},
      {json{{"status", 404}}, nullptr, kAdminNotFound},
      {json{{"status", 429}}, nullptr,
       "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant"},
      {json{{"status", 422},
            {"body", json::parse(R"({"errors":[{"detail":"The name field is required."}]})")}},
       nullptr, "Le panel a répondu 422 Unprocessable Entity : The name field is required."},
      {json{{"status", 502}, {"raw", "<html>"}}, nullptr, "Le panel a répondu 502 Bad Gateway"},
      {json{{"status", 200}, {"raw", ""}}, nullptr, "Réponse illisible : error decoding response body"},
      {json{{"status", 200}, {"raw", "{"}}, nullptr, "Réponse illisible : error decoding response body"},
      {json{{"status", 200}, {"body", json::array()}}, "[]", nullptr},
      {json{{"status", 201}, {"body", "text"}}, R"("text")", nullptr},
      {json{{"status", 200}, {"raw", R"({"a":1,"a":2})"}}, R"({"a":2})", nullptr},
  };
  for (const Case& k : cases) {
    json route = k.route;
    route["path"] = path;
    fake.set("routes", json::array({route}));
    auto r = await_task(admin_request_json(c, get_request(c.base_url + path)));
    if (k.value) {
      ASSERT_TRUE(r) << route.dump() << " " << r.error();
      EXPECT_EQ(r->dump(), k.value);
    } else {
      ASSERT_FALSE(r) << route.dump();
      EXPECT_EQ(r.error(), k.message);
    }
  }
  fake.set("routes", json::array());
  ApiClient down = c;
  // A port that refuses connections makes the request fail before any reply.
  down.base_url = "http://127.0.0.1:" + std::to_string(refused_port());
  auto r = await_task(admin_request_json(down, get_request(down.base_url + path)));
  ASSERT_FALSE(r);
  // The message begins with the connection prefix and leaves out the host address.
  EXPECT_EQ(r.error().rfind("Connexion impossible : ", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("127.0.0.1"), std::string::npos) << r.error();
}

TEST(AdminRequests, OverviewReadsThreeListsStrictly) {
  FakePanel fake;
  ApiClient c = api_for(fake, FakePanel::kAdminKey);
  // Against a fake panel with no records, all three lists come back empty.
  auto r = await_task(admin_overview(c));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"nodes":[],"users":[],"servers":[]})");

  json users = json::array();
  // 230 users are read over three requests to /users and come back complete and in order.
  for (int i = 0; i < 230; ++i)
    users.push_back(json{{"id", i + 1}, {"username", "u" + std::to_string(i)}, {"first_name", "F"}});
  fake.set("nodes", json::array({json{{"id", 1}, {"name", "Node"}, {"memory_overallocate", -1}}}));
  fake.set("users", users);
  // The cpu limit is read but not summarized, and "user" 2 becomes userId 2.
  fake.set("adminServers",
           json::array({json{{"id", 5}, {"name", "S"}, {"user", 2}, {"limits", {{"cpu", 50}}}}}));
  fake.clear_requests();
  r = await_task(admin_overview(c));
  ASSERT_TRUE(r) << r.error();
  json o = json::parse(*r);
  EXPECT_EQ(o["nodes"][0]["memoryOverallocate"], -1);
  ASSERT_EQ(o["users"].size(), 230u);
  EXPECT_EQ(o["users"][229]["username"], "u229");
  EXPECT_EQ(o["users"][0]["name"], "F");
  EXPECT_NE(
      r->find(R"("servers":[{"id":5,"identifier":"","name":"S","userId":2,"nodeId":0,"suspended":false,)"
              R"("memoryMb":0,"diskMb":0}]})"),
      std::string::npos)
      << *r;
  EXPECT_EQ(fake.requests_ending("/users").size(), 3u);
  EXPECT_EQ(fake.requests_ending("/nodes").size(), 1u);

  // One bad record anywhere fails the whole command; so does a key given twice.
  struct Case {
    const char* member;
    json value;
  } bad[] = {
      {"nodes", json::array({json{{"id", 1}, {"name", "Node"}, {"memory", -1}}})},
      {"nodes", json::array({json{{"id", 1}, {"name", "Node"}, {"fqdn", nullptr}}})},
      {"adminServers", json::array({json{{"name", "S"}}})},
  };
  // Each bad case uses a fresh panel so only one list holds the bad record; a strict reading
  // failure reports the same unreadable-reply message as a body that fails to decode.
  for (const Case& k : bad) {
    FakePanel one;
    one.set(k.member, k.value);
    ApiClient oc = api_for(one, FakePanel::kAdminKey);
    auto f = await_task(admin_overview(oc));
    ASSERT_FALSE(f) << k.value.dump();
    EXPECT_EQ(f.error(), "Réponse illisible : error decoding response body");
  }
  // A username given twice in one record is refused here, unlike admin_request_json, which kept
  // the last value.
  fake.set(
      "routes",
      json::array({json{{"path", "/api/application/users"},
                        {"raw", R"({"data":[{"attributes":{"id":1,"username":"a","username":"b"}}]})"}}}));
  EXPECT_EQ(await_task(admin_overview(c)).error(), "Réponse illisible : error decoding response body");
  // Refusals in the default wording; a 403 on the users alone fails everything.
  fake.set("routes", json::array({json{{"path", "/api/application/users"}, {"status", 403}}}));
  // The refusal is checked against its literal text.
  EXPECT_EQ(await_task(admin_overview(c)).error(), "Clé API refusée par le panel");
}

json form() {
  // The padded name shows that the request trims it; swap -1 and one variable are set as well.
  return json{{"name", "  Survie  "},
              {"userId", 2},
              {"eggId", 5},
              {"dockerImage", "java:17"},
              {"startup", "java"},
              {"memoryMb", 1024},
              {"diskMb", 2048},
              {"cpuPct", 100},
              {"allocationId", 11},
              {"swapMb", -1},
              {"environment", {{"EULA", "true"}}}};
}

// Reads the form with read_new_server and takes the value, so the form must read without error.
NewServer new_server(const json& f) {
  return read_value_as<NewServer>(f, read_new_server).value();
}

TEST(AdminRequests, ServerCreation) {
  FakePanel fake;
  // The fake holds allocation 11 under node "3", and the created server's reply shows nodeId 3.
  fake.set("allocations", json{{"3", json::array({json{{"id", 11}, {"ip", "10.0.0.1"}, {"port", 25565}}})}});
  ApiClient c = api_for(fake, FakePanel::kAdminKey);
  auto r = await_task(admin_server_create(c, new_server(form())));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"id":1,"identifier":"a0000001","name":"Survie","userId":2,"nodeId":3,"suspended":false,)"
                R"("memoryMb":1024,"diskMb":2048})");
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/application/servers");
  // The admin key goes in a Bearer authorization header with a JSON content type.
  EXPECT_EQ(log[0].header("authorization"), std::string("Bearer ") + FakePanel::kAdminKey);
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  // The body's keys are sorted; the name is trimmed, io defaults to 500, feature limits to 0, and
  // no additional allocations are sent when there are no extras.
  EXPECT_EQ(log[0].body,
            R"({"allocation":{"default":11},"description":"","docker_image":"java:17","egg":5,)"
            R"("environment":{"EULA":"true"},"feature_limits":{"allocations":0,"backups":0,"databases":0},)"
            R"("limits":{"cpu":100,"disk":2048,"io":500,"memory":1024,"swap":-1},"name":"Survie",)"
            R"("start_on_completion":true,"startup":"java","user":2})");

  // A failing check sends nothing.
  fake.clear_requests();
  json bad = form();
  bad["memoryMb"] = 32;
  // 32 MB fails the 64 MB minimum before any request is made.
  EXPECT_EQ(await_task(admin_server_create(c, new_server(bad))).error(),
            "Mémoire : 64 Mo au moins (ou 0 pour illimité)");
  EXPECT_TRUE(fake.requests().empty());

  // After a POST that succeeds, a reply without usable attributes (missing, or with a string id)
  // gives the created-but-unexpected message; an unreadable 201 body, a 422 and a 403 keep the
  // admin_request_json wording.
  struct Case {
    json route;
    const char* message;
  } cases[] = {
      {json{{"status", 201}, {"body", json{{"object", "server"}}}},
       "Serveur créé, mais réponse du panel inattendue : actualise la liste"},
      {json{{"status", 201}, {"body", json{{"attributes", {{"id", "1"}, {"name", "x"}}}}}},
       "Serveur créé, mais réponse du panel inattendue : actualise la liste"},
      {json{{"status", 201}, {"raw", "created"}}, "Réponse illisible : error decoding response body"},
      {json{{"status", 422}, {"body", json::parse(R"({"errors":[{"detail":"The egg is invalid."}]})")}},
       "Le panel a répondu 422 Unprocessable Entity : The egg is invalid."},
      {json{{"status", 403}}, kAdminRefused},
  };
  for (const Case& k : cases) {
    json route = k.route;
    route["path"] = "/api/application/servers";
    fake.set("routes", json::array({route}));
    auto f = await_task(admin_server_create(c, new_server(form())));
    ASSERT_FALSE(f) << route.dump();
    EXPECT_EQ(f.error(), k.message);
  }
}

TEST(AdminRequests, Suspension) {
  FakePanel fake;
  fake.set("adminServers", json::array({json{{"id", 12}, {"name", "S"}}}));
  ApiClient c = api_for(fake, FakePanel::kAdminKey);
  // The flag picks /suspend or /unsuspend; both are POSTs with an empty body.
  ASSERT_TRUE(await_task(admin_server_suspend(c, 12, true)));
  ASSERT_TRUE(await_task(admin_server_suspend(c, 12, false)));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/application/servers/12/suspend");
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[1].target, "/api/application/servers/12/unsuspend");
  // Server 0 is not in the fake, so the panel answers not found.
  auto missing = await_task(admin_server_suspend(c, 0, true));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kAdminNotFound);
  fake.set("routes",
           json::array({json{
               {"path", "/api/application/servers/12/suspend"}, {"status", 200}, {"raw", "not json"}}}));
  // A 200 with a body that is not JSON still counts as success, since the reply's body is never
  // read.
  EXPECT_TRUE(await_task(admin_server_suspend(c, 12, true)));
}

}  // namespace
