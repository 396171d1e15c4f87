// Node allocations: the IP rule, the ports text, the paged and sorted list, and the requests that add and
// remove allocations, against the fake panel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/allocations.h"
#include "admin/request.h"
#include "api/api_support.h"
#include "support/await.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

TEST(AdminAllocations, IpAddresses) {
  const char* good[] = {"0.0.0.0",
                        "192.168.1.10",
                        "255.255.255.255",
                        "10.0.0.9",
                        "::",
                        "::1",
                        "fe80::1",
                        "fe80::abcd:1234",
                        "2001:db8::",
                        "2001:DB8:0:0:8:800:200C:417A",
                        "1:2:3:4:5:6:7::",
                        "::ffff:192.0.2.128",
                        "1:2:3:4:5:6:1.2.3.4",
                        "::1.2.3.4",
                        "0:0:0:0:0:0:0:1"};
  const char* bad[] = {"",
                       "192.168.001.10",
                       "01.2.3.4",
                       "256.1.1.1",
                       "1.2.3",
                       "1.2.3.4.5",
                       "1.2.3.4.",
                       "1..2.3",
                       "+1.2.3.4",
                       "1.2.3.4:25565",
                       "localhost",
                       "[::1]",
                       "fe80::1%eth0",
                       ":::",
                       "1::2::3",
                       "1:2:3:4:5:6:7:8:9",
                       "1:2:3:4:5:6:7",
                       "12345::",
                       ":1:2:3:4:5:6:7",
                       "1:2:3:4:5:6:7:8::",
                       "::1.2.3.04",
                       "1.2.3.4::",
                       "::ffff:1.2.3",
                       "g::1",
                       "1:2:3:4:5:6:7:1.2.3.4",
                       " 1.2.3.4"};
  // Streaming the text into the expectation names the exact entry that broke.
  for (const char* ip : good) EXPECT_TRUE(is_ip_address(ip)) << ip;
  for (const char* ip : bad) EXPECT_FALSE(is_ip_address(ip)) << ip;
}

// Turns read_port_list's outcome into one comparable string. A failure becomes "error: " plus its
// message; a success becomes the JSON array of the kept entries, each entry a string.
std::string ports_of(std::string_view text) {
  auto r = read_port_list(text);
  if (!r) return "error: " + r.error();
  return json(*r).dump();
}

// Builds `n` comma-terminated ranges of exactly 1000 ports, stepping by 1000. For example,
// ranges(2, 2000) gives "2000-2999,3000-3999,". Five of them reach the 5000-port total allowed in
// one request.
std::string ranges(int n, int first) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += std::to_string(first + i * 1000) + "-" + std::to_string(first + i * 1000 + 999) + ",";
  return out;
}

TEST(AdminAllocations, PortsText) {
  // An empty `result` only requires that there is no error. Any other result must match exactly.
  // The cases show that comma, semicolon, space, CR and LF separate entries, but a tab does not.
  // "1024-2024" holds 1001 ports, one over the range limit. "4294967295" still parses, as a port
  // out of bounds, while "4294967296" is not a number at all.
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {"25565, 25566;25570-25580\n25565", R"(["25565","25566","25570-25580"])"},
      {"25565\r\n25566", R"(["25565","25566"])"},
      {"25565-25565", R"(["25565"])"},
      {"+25565", R"(["25565"])"},
      {"25565 +25566-+25567", R"(["25565","25566-25567"])"},
      {"25566-25570 25568", R"(["25566-25570","25568"])"},
      {"1024-2023", R"(["1024-2023"])"},
      {"1024-2024", "error: Plage « 1024-2024 » trop grande (1000 ports au plus)"},
      {"25580-25570", "error: Plage « 25580-25570 » à l'envers"},
      {"25565\t25566", "error: « 25565\t25566 » n'est pas un port"},
      {"80", "error: Le port 80 doit être entre 1024 et 65535"},
      {"70000", "error: Le port 70000 doit être entre 1024 et 65535"},
      {"4294967295", "error: Le port 4294967295 doit être entre 1024 et 65535"},
      {"4294967296", "error: « 4294967296 » n'est pas un port"},
      {"25570-2558a", "error: « 25570-2558a » n'est pas un port"},
      {"-25565", "error: « -25565 » n'est pas un port"},
      {"25565-25566-25567", "error: « 25565-25566-25567 » n'est pas un port"},
      {"25565-", "error: « 25565- » n'est pas un port"},
      {"abc", "error: « abc » n'est pas un port"},
      {"1000-1005", "error: Le port 1000 doit être entre 1024 et 65535"},
      {"", "error: Indique au moins un port (ex. 25565 ou 25570-25580)"},
      {"   ", "error: Indique au moins un port (ex. 25565 ou 25570-25580)"},
      {" ,;\n, ", "error: Indique au moins un port (ex. 25565 ou 25570-25580)"},
      // The first problem in text order wins.
      {"25565 80 abc", "error: Le port 80 doit être entre 1024 et 65535"},
      {ranges(5, 2000), ""},
      {ranges(5, 2000) + "9000", "error: Trop de ports en une fois (5000 au plus)"},
      // Repeats are dropped from the list but count toward the total.
      {ranges(1, 2000) + ranges(1, 2000) + ranges(1, 2000) + ranges(1, 2000) + ranges(1, 2000), ""},
      {ranges(1, 2000) + ranges(1, 2000) + ranges(1, 2000) + ranges(1, 2000) + ranges(1, 2000) + "2000",
       "error: Trop de ports en une fois (5000 au plus)"},
  };
  // ranges(5, 2000) makes 5 × 1000 = 5000 ports and passes; adding "9000" makes 5001 and fails.
  // Five copies of one range also count as 5000 and pass, and adding "2000" tips that total to
  // 5001.
  for (const Case& c : cases) {
    std::string got = ports_of(c.text);
    if (c.result.empty())
      EXPECT_EQ(got.rfind("error", 0), std::string::npos) << c.text << " -> " << got;
    else
      EXPECT_EQ(got, c.result) << c.text;
  }
  // Distinct ranges stay as separate entries. Two copies of the same range leave a single entry,
  // even though both copies count toward the total.
  auto five = read_port_list(ranges(5, 2000));
  ASSERT_TRUE(five);
  EXPECT_EQ(five->size(), 5u);
  auto repeated = read_port_list(ranges(1, 2000) + ranges(1, 2000));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->size(), 1u);
}

// One allocation record as the fake panel holds it, with a null alias.
json allocation(int id, const char* ip, int port, bool assigned = false) {
  return json{{"id", id}, {"ip", ip}, {"alias", nullptr}, {"port", port}, {"assigned", assigned}};
}

TEST(AdminAllocations, ListIsPagedAndSorted) {
  FakePanel fake;
  json list = json::array();
  list.push_back(allocation(1, "10.0.0.9", 25566));
  list.push_back(allocation(2, "10.0.0.10", 25570, true));
  list.push_back(allocation(3, "10.0.0.9", 25565));
  // Allocations are keyed by node id as a string, so this list belongs to node 4.
  fake.set("allocations", json{{"4", list}});
  ApiClient c = api_for(fake, FakePanel::kAdminKey);
  auto r = await_task(admin_allocations(c, 4));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"([{"id":2,"ip":"10.0.0.10","alias":null,"port":25570,"assigned":true},)"
                R"({"id":3,"ip":"10.0.0.9","alias":null,"port":25565,"assigned":false},)"
                R"({"id":1,"ip":"10.0.0.9","alias":null,"port":25566,"assigned":false}])");
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  // Listing starts at page 1 with 100 per page, and sends the admin key as a bearer token.
  EXPECT_EQ(log[0].target, "/api/application/nodes/4/allocations?page=1&per_page=100");
  EXPECT_EQ(log[0].header("authorization"), std::string("Bearer ") + FakePanel::kAdminKey);

  // 250 allocations on three pages; a reply announcing 250 pages stops at 100.
  json many = json::array();
  // 250 records at 100 per page give pages of 100, 100 and 50. That is three requests, the last
  // asking for page 3.
  for (int i = 0; i < 250; ++i) many.push_back(allocation(i + 1, "10.0.0.1", 30000 + i));
  fake.set("allocations", json{{"4", many}});
  fake.clear_requests();
  r = await_task(admin_allocations(c, 4));
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(*r).size(), 250u);
  EXPECT_EQ(fake.requests().size(), 3u);
  EXPECT_EQ(fake.requests()[2].query, "page=3&per_page=100");

  fake.set("meta", json{{"/api/application/nodes/4/allocations", 250}});
  fake.clear_requests();
  r = await_task(admin_allocations(c, 4));
  ASSERT_TRUE(r);
  EXPECT_EQ(fake.requests().size(), 100u);
  // With no page count in the reply, only the first page is fetched. The answer holds 100 of the
  // 250 records, from one request.
  fake.set("meta", json{{"/api/application/nodes/4/allocations", "absent"}});
  fake.clear_requests();
  r = await_task(admin_allocations(c, 4));
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(*r).size(), 100u);
  EXPECT_EQ(fake.requests().size(), 1u);
}

// Each case replaces the route for the allocations path. A 403 and a 404 map to their own
// messages. A record without "id", a port above 65535, a duplicated "id" key or a body without
// "data" all fail decoding with the same message. The duplicate key goes through "raw" text, since
// a json object cannot hold two equal keys.
TEST(AdminAllocations, ListFailures) {
  FakePanel fake;
  ApiClient c = api_for(fake, FakePanel::kAdminKey);
  struct Case {
    json route;
    const char* message;
  } cases[] = {
      {json{{"status", 403}}, "Clé API refusée par le panel"},
      {json{{"status", 404}}, "Ressource introuvable (URL du panel correcte ?)"},
      {json{{"body", json::parse(R"({"data":[{"attributes":{"ip":"1.2.3.4","port":25565}}]})")}},
       "Réponse illisible : error decoding response body"},
      {json{{"body", json::parse(R"({"data":[{"attributes":{"id":1,"port":70000}}]})")}},
       "Réponse illisible : error decoding response body"},
      {json{{"raw", R"({"data":[{"attributes":{"id":1,"id":2,"port":25565}}]})"}},
       "Réponse illisible : error decoding response body"},
      {json{{"body", json::parse(R"({"object":"list"})")}},
       "Réponse illisible : error decoding response body"},
  };
  for (const Case& k : cases) {
    json route = k.route;
    route["path"] = "/api/application/nodes/4/allocations";
    // Setting "routes" replaces the previous case's route instead of adding to it.
    fake.set("routes", json::array({route}));
    auto r = await_task(admin_allocations(c, 4));
    ASSERT_FALSE(r) << route.dump();
    EXPECT_EQ(r.error(), k.message) << route.dump();
  }
}

// Creation trims the IP and alias, drops repeated ports and sends keys in alphabetical order:
// alias, ip, ports.
TEST(AdminAllocations, CreateSendsSortedBodyAfterChecks) {
  FakePanel fake;
  fake.set("allocations", json{{"4", json::array()}});
  ApiClient c = api_for(fake, FakePanel::kAdminKey);
  auto r =
      await_task(admin_allocations_create(c, 4, " 10.0.0.1 ", "25565, 25570-25572;25565", " mc.example "));
  ASSERT_TRUE(r) << r.error();
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/application/nodes/4/allocations");
  // The repeated "25565" is gone; the ports keep their first-seen order.
  EXPECT_EQ(log[0].body, R"({"alias":"mc.example","ip":"10.0.0.1","ports":["25565","25570-25572"]})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");

  // The IP as entered (trimmed, not re-formatted); a blank alias is no alias.
  fake.clear_requests();
  r = await_task(admin_allocations_create(c, 4, "2001:DB8::1", "30000", "   "));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fake.requests()[0].body, R"({"ip":"2001:DB8::1","ports":["30000"]})");
  auto listed = await_task(admin_allocations(c, 4));
  ASSERT_TRUE(listed);
  // One port, plus three in 25570-25572, plus 30000, makes 5. So the fake stored one allocation
  // per port.
  EXPECT_EQ(json::parse(*listed).size(), 5u);

  // Checks in order: IP, ports, alias; nothing is sent when one fails.
  fake.clear_requests();
  // The first case is wrong in all three fields but reports the IP. The third has a bad port and a
  // bad alias but reports the port. An em space (U+2003) counts as space. 192 'a' fail, and so do
  // 190 'a' plus "é", which is two UTF-8 bytes, again 192. The limit counts bytes.
  struct Case {
    const char* ip;
    const char* ports;
    std::string alias;
    const char* message;
  } cases[] = {
      {" 192.168.001.10 ", "abc", "a b", "« 192.168.001.10 » n'est pas une adresse IP"},
      {"[::1]", "25565", "", "« [::1] » n'est pas une adresse IP"},
      {"10.0.0.1", "80", "a b", "Le port 80 doit être entre 1024 et 65535"},
      {"10.0.0.1", "25565", "mc example", "Alias invalide (nom d'hôte sans espace)"},
      {"10.0.0.1", "25565", "mc\u2003example", "Alias invalide (nom d'hôte sans espace)"},
      {"10.0.0.1", "25565", std::string(192, 'a'), "Alias invalide (nom d'hôte sans espace)"},
      {"10.0.0.1", "25565", std::string(190, 'a') + "é", "Alias invalide (nom d'hôte sans espace)"},
  };
  for (const Case& k : cases) {
    auto f = await_task(admin_allocations_create(c, 4, k.ip, k.ports, k.alias));
    ASSERT_FALSE(f) << k.ip;
    EXPECT_EQ(f.error(), k.message) << k.ip << " " << k.ports;
  }
  // None of the failing checks reached the panel.
  EXPECT_TRUE(fake.requests().empty());
  // 191 bytes pass.
  EXPECT_TRUE(await_task(admin_allocations_create(c, 4, "10.0.0.2", "25565", std::string(191, 'a'))));

  // The panel's refusals in the admin wording.
  fake.set("routes", json::array({json{{"path", "/api/application/nodes/4/allocations"}, {"status", 403}}}));
  // A 403 on the create path comes back as kAdminRefused.
  auto refused = await_task(admin_allocations_create(c, 4, "10.0.0.1", "25565", ""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kAdminRefused);
}

// Deleting 11 sends DELETE to its path. Deleting it again finds nothing and gives kAdminNotFound.
// Deleting 12, which is assigned, passes the panel's 400 status and its text through unchanged.
TEST(AdminAllocations, Delete) {
  FakePanel fake;
  fake.set(
      "allocations",
      json{{"4", json::array({allocation(11, "10.0.0.1", 25565), allocation(12, "10.0.0.1", 25566, true)})}});
  ApiClient c = api_for(fake, FakePanel::kAdminKey);
  ASSERT_TRUE(await_task(admin_allocation_delete(c, 4, 11)));
  EXPECT_EQ(fake.requests()[0].method, "DELETE");
  EXPECT_EQ(fake.requests()[0].target, "/api/application/nodes/4/allocations/11");
  auto again = await_task(admin_allocation_delete(c, 4, 11));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kAdminNotFound);
  auto used = await_task(admin_allocation_delete(c, 4, 12));
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error(),
            "Le panel a répondu 400 Bad Request : Cannot delete an allocation that is assigned to a server.");
}

}  // namespace
