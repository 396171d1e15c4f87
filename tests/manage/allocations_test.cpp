// A server's network allocations against the fake panel: how items are read, the list's order, the note
// rule, and the exact requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api_support.h"
#include "manage/allocations.h"
#include "manage/panel_refusals.h"
#include "support/await.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Runs allocation_from then allocation_json and folds an error into "error: " text, so each case
// compares one string.
std::string read_one(const json& item) {
  auto a = allocation_from(item);
  if (!a) return "error: " + a.error();
  std::string out;
  allocation_json(*a, out);
  return out;
}

// Only the id is required, and it must be a non-negative integer that fits in 64 bits; otherwise
// the item is refused, whether attributes are missing, null or an array. The other members fall
// back: a non-string ip gives "", and a non-string or empty alias or note gives null. A port must
// be a non-negative integer and keeps its low 16 bits, so 70000 - 65536 = 4464. isDefault is true
// only for JSON true.
TEST(ServerAllocations, ItemsAreReadMemberByMember) {
  struct Case {
    const char* item;
    const char* page;
  } cases[] = {
      {R"({"attributes":{"id":7,"ip":"10.0.0.1","ip_alias":"mc.example","port":25565,"notes":"main","is_default":true}})",
       R"({"id":7,"ip":"10.0.0.1","ipAlias":"mc.example","port":25565,"notes":"main","isDefault":true})"},
      // Empty alias and note are no alias and no note; a missing ip is empty.
      {R"({"attributes":{"id":0,"ip_alias":"","notes":""}})",
       R"({"id":0,"ip":"","ipAlias":null,"port":0,"notes":null,"isDefault":false})"},
      {R"({"attributes":{"id":1,"ip":5,"ip_alias":3,"notes":[],"port":"25565","is_default":"true"}})",
       R"({"id":1,"ip":"","ipAlias":null,"port":0,"notes":null,"isDefault":false})"},
      // A port beyond 16 bits keeps its low bits; a negative or fractional one is none.
      {R"({"attributes":{"id":1,"port":70000}})",
       R"({"id":1,"ip":"","ipAlias":null,"port":4464,"notes":null,"isDefault":false})"},
      {R"({"attributes":{"id":1,"port":-1}})",
       R"({"id":1,"ip":"","ipAlias":null,"port":0,"notes":null,"isDefault":false})"},
      {R"({"attributes":{"id":1,"port":25565.5}})",
       R"({"id":1,"ip":"","ipAlias":null,"port":0,"notes":null,"isDefault":false})"},
      {R"({"attributes":{"id":18446744073709551615}})",
       R"({"id":18446744073709551615,"ip":"","ipAlias":null,"port":0,"notes":null,"isDefault":false})"},
      {R"({"attributes":{"id":12.5}})", "error: Allocation sans identifiant"},
      {R"({"attributes":{"id":-3}})", "error: Allocation sans identifiant"},
      {R"({"attributes":{"id":"12"}})", "error: Allocation sans identifiant"},
      {R"({"attributes":{"id":null}})", "error: Allocation sans identifiant"},
      {R"({"attributes":{"id":18446744073709551616}})", "error: Allocation sans identifiant"},
      {R"({"attributes":{}})", "error: Allocation sans identifiant"},
      {R"({"attributes":[7]})", "error: Allocation sans identifiant"},
      {R"({"id":7})", "error: Allocation sans identifiant"},
      {R"([{"id":7}])", "error: Allocation sans identifiant"},
      {"null", "error: Allocation sans identifiant"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_one(json::parse(c.item)), c.page) << c.item;
}

// Builds one panel allocation with a fixed ip and null alias and notes; only id, port and the
// primary flag vary.
json alloc(int id, int port, bool primary) {
  return json{{"object", "allocation"},
              {"attributes",
               {{"id", id},
                {"ip", "10.0.0.1"},
                {"ip_alias", nullptr},
                {"port", port},
                {"notes", nullptr},
                {"is_default", primary}}}};
}

// Panel order is id 1 (port 25566), 2 (25565, primary), 3 (25500) and 4 (25566). This order is
// chosen so that sorting visibly changes it.
class ServerAllocationsPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    json server = FakePanel::server("a1b2", "Alpha");
    server["relationships"]["allocations"]["data"] =
        json::array({alloc(1, 25566, false), alloc(2, 25565, true), alloc(3, 25500, false), alloc(4, 25566, false)});
    fake_.set("servers", json::array({server}));
  }
  // Returns the ids in listed order, or none on error. EXPECT_TRUE rather than ASSERT lets the
  // calling test go on and report its own mismatch.
  std::vector<std::uint64_t> listed_ids() {
    auto r = await_task(allocations_list(c_, "a1b2"));
    EXPECT_TRUE(r) << r.error();
    std::vector<std::uint64_t> ids;
    if (r)
      for (const json& a : json::parse(*r)) ids.push_back(a["id"]);
    return ids;
  }
  FakePanel fake_;
  ApiClient c_ = api_for(fake_);
};

// The primary comes first whatever its port, then the rest by ascending port: 2, then 3 (25500),
// then 1 and 4 (both 25566).
TEST_F(ServerAllocationsPanel, ListPutsThePrimaryFirstThenPorts) {
  auto r = await_task(allocations_list(c_, "a1b2"));
  ASSERT_TRUE(r) << r.error();
  // Equal ports keep the panel's order (1 before 4).
  EXPECT_EQ(*r, R"([{"id":2,"ip":"10.0.0.1","ipAlias":null,"port":25565,"notes":null,"isDefault":true},)"
                R"({"id":3,"ip":"10.0.0.1","ipAlias":null,"port":25500,"notes":null,"isDefault":false},)"
                R"({"id":1,"ip":"10.0.0.1","ipAlias":null,"port":25566,"notes":null,"isDefault":false},)"
                R"({"id":4,"ip":"10.0.0.1","ipAlias":null,"port":25566,"notes":null,"isDefault":false}])");
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/network/allocations");
  EXPECT_EQ(log[0].body, "");
  // Every request carries the client key as a bearer token and the panel's versioned accept type.
  EXPECT_EQ(log[0].header("authorization"), std::string("Bearer ") + FakePanel::kClientKey);
  EXPECT_EQ(log[0].header("accept"), "application/vnd.pterodactyl.v1+json");
}

// A reply without a data array gives an empty list. One item without a readable id fails the whole
// list, and a key given twice is read with the later value winning.
TEST_F(ServerAllocationsPanel, ListReplies) {
  const std::string path = "/api/client/servers/a1b2/network/allocations";
  struct Case {
    const char* raw;
    const char* answer;
  } cases[] = {
      {R"({"data":[]})", "[]"},
      {R"({})", "[]"},
      {R"({"data":{}})", "[]"},
      {R"([1,2])", "[]"},
      {R"("text")", "[]"},
      // A key given twice: the later one counts, as for any value read member by member.
      {R"({"data":[{"attributes":{"id":1,"id":2,"port":1}}]})",
       R"([{"id":2,"ip":"","ipAlias":null,"port":1,"notes":null,"isDefault":false}])"},
      {R"({"data":[{"attributes":{"id":1}},{"attributes":{"id":"2"}}]})", "error: Allocation sans identifiant"},
      {R"({"data":[{"attributes":{"id":1}},5]})", "error: Allocation sans identifiant"},
  };
  for (const Case& k : cases) {
    fake_.set("routes", json::array({json{{"path", path}, {"raw", k.raw}}}));
    auto r = await_task(allocations_list(c_, "a1b2"));
    EXPECT_EQ(r ? *r : "error: " + r.error(), k.answer) << k.raw;
  }
  // Runs the shared refusal cases against the list route.
  expect_refusals(fake_, "GET", path, true, [&] { return await_task(allocations_list(c_, "a1b2")); });
}

// Add posts no body and no content type. The fake answers with port 25567, one above the highest
// in use.
TEST_F(ServerAllocationsPanel, AddPrimaryAndDeleteChangeTheList) {
  auto added = await_task(allocations_add(c_, "a1b2"));
  ASSERT_TRUE(added) << added.error();
  json a = json::parse(*added);
  EXPECT_EQ(a["port"], 25567);
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/network/allocations");
  EXPECT_EQ(log[0].body, "");
  EXPECT_FALSE(log[0].header("content-type"));

  std::uint64_t id = a["id"];
  fake_.clear_requests();
  auto primary = await_task(allocations_primary(c_, "a1b2", id));
  ASSERT_TRUE(primary) << primary.error();
  EXPECT_EQ(json::parse(*primary)["isDefault"], true);
  EXPECT_EQ(fake_.requests()[0].method, "POST");
  EXPECT_EQ(fake_.requests()[0].target, "/api/client/servers/a1b2/network/allocations/" + std::to_string(id) + "/primary");
  EXPECT_EQ(fake_.requests()[0].body, "");
  // The new allocation is now primary and comes first; the others sort by port: 3 (25500), 2
  // (25565), then 1 and 4 (25566).
  EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{id, 3, 2, 1, 4}));

  fake_.clear_requests();
  ASSERT_TRUE(await_task(allocations_delete(c_, "a1b2", 2)));
  EXPECT_EQ(fake_.requests()[0].method, "DELETE");
  EXPECT_EQ(fake_.requests()[0].target, "/api/client/servers/a1b2/network/allocations/2");
  EXPECT_EQ(fake_.requests()[0].body, "");
  EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{id, 3, 1, 4}));

  // The panel keeps its primary allocation; gone ones are not found.
  auto kept = await_task(allocations_delete(c_, "a1b2", id));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "Le panel a répondu 400 Bad Request : You cannot delete the primary allocation for this server.");
  auto gone = await_task(allocations_primary(c_, "a1b2", 2));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), kGoneText);
}

TEST_F(ServerAllocationsPanel, RepliesOfTheChanges) {
  const std::string base = "/api/client/servers/a1b2/network/allocations";
  // The change is made but the reply names no allocation.
  for (const char* raw : {R"({"attributes":{"ip":"10.0.0.1"}})", R"({})", R"([])"}) {
    // One route for each of add, primary and notes, so all three changes meet the same reply.
    fake_.set("routes", json::array({json{{"method", "POST"}, {"path", base}, {"raw", raw}},
                                     json{{"method", "POST"}, {"path", base + "/3/primary"}, {"raw", raw}},
                                     json{{"method", "POST"}, {"path", base + "/3"}, {"raw", raw}}}));
    // Each reply lacks an integer id, so each change fails with the no-identifier message even
    // though the panel took the change.
    for (auto r : {await_task(allocations_add(c_, "a1b2")), await_task(allocations_primary(c_, "a1b2", 3)),
                   await_task(allocations_notes(c_, "a1b2", 3, "x"))}) {
      ASSERT_FALSE(r) << raw;
      EXPECT_EQ(r.error(), "Allocation sans identifiant") << raw;
    }
  }
  expect_refusals(fake_, "POST", base, true, [&] { return await_task(allocations_add(c_, "a1b2")); });
  expect_refusals(fake_, "POST", base + "/3/primary", true,
                  [&] { return await_task(allocations_primary(c_, "a1b2", 3)); });
  expect_refusals(fake_, "POST", base + "/3", true, [&] { return await_task(allocations_notes(c_, "a1b2", 3, "x")); });
  // Delete uses the other refusal variant, passing false where the other calls pass true.
  expect_refusals(fake_, "DELETE", base + "/3", false, [&] { return await_task(allocations_delete(c_, "a1b2", 3)); });
  // A delete reads no body: an empty one or a page of text both succeed.
  for (json route : {json{{"status", 204}}, json{{"status", 200}, {"raw", "<html>ok</html>"}}}) {
    route["path"] = base + "/3";
    route["method"] = "DELETE";
    fake_.set("routes", json::array({route}));
    EXPECT_TRUE(await_task(allocations_delete(c_, "a1b2", 3))) << route.dump();
  }
}

// n copies of "é", which is 2n bytes in UTF-8.
std::string accented(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "é";
  return s;
}

TEST_F(ServerAllocationsPanel, NotesAreCountedAsSentAndSentTrimmed) {
  struct Case {
    std::string notes;
    std::string body;  // empty: refused
  } cases[] = {
      {std::string(255, 'n'), R"({"notes":")" + std::string(255, 'n') + R"("})"},
      {std::string(256, 'n'), ""},
      {"  Serveur principal\t", R"({"notes":"Serveur principal"})"},
      {"\u00a0 \n", R"({"notes":null})"},
      {"", R"({"notes":null})"},
      // 200 letters and 60 blanks: short once trimmed, too long as sent.
      {std::string(200, 'n') + std::string(60, ' '), ""},
      // 127 two-byte letters are 254 bytes; 128 are 256.
      {accented(127), R"({"notes":")" + accented(127) + R"("})"},
      {accented(128), ""},
  };
  for (const Case& k : cases) {
    fake_.clear_requests();
    auto r = await_task(allocations_notes(c_, "a1b2", 3, k.notes));
    if (k.body.empty()) {
      ASSERT_FALSE(r) << k.notes.size();
      EXPECT_EQ(r.error(), "Note trop longue (255 caractères max)");
      EXPECT_TRUE(fake_.requests().empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/network/allocations/3");
    EXPECT_EQ(log[0].body, k.body);
    EXPECT_EQ(log[0].header("content-type"), "application/json");
  }
  // The answered allocation carries the trimmed note the panel stored.
  auto r = await_task(allocations_notes(c_, "a1b2", 3, " Proxy "));
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(*r)["notes"], "Proxy");
}

// Bad identifiers fail before any other check. The 300-byte note would otherwise give the
// note-length message, yet the identifier message comes first, and the fake receives no request at
// all.
TEST_F(ServerAllocationsPanel, TheIdentifierIsCheckedFirst) {
  for (const char* id : {"", "a/b", "a b", "é", "a?b", "..", "a%2Fb"}) {
    std::string long_note(300, 'n');
    for (auto r : {await_task(allocations_list(c_, id)), await_task(allocations_add(c_, id)),
                   await_task(allocations_notes(c_, id, 3, long_note)), await_task(allocations_primary(c_, id, 3))}) {
      ASSERT_FALSE(r) << id;
      EXPECT_EQ(r.error(), "Identifiant de serveur invalide") << id;
    }
    auto d = await_task(allocations_delete(c_, id, 3));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "Identifiant de serveur invalide");
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// A port nobody listens on. The error keeps the connection wording and must not reveal the panel's
// address.
TEST(ServerAllocations, AnUnreachablePanel) {
  ApiClient c{"http://127.0.0.1:" + std::to_string(refused_port()), FakePanel::kClientKey,
              std::make_shared<http::Client>(panel_http_options())};
  auto r = await_task(allocations_list(c, "a1b2"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Connexion impossible : ", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("127.0.0.1"), std::string::npos) << r.error();
}

}  // namespace
