// Sub-users and the permission catalogue against the fake panel: items read member by member, the
// permission list and e-mail rules in their order, the exact requests, and the groups in name order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api_support.h"
#include "manage/panel_refusals.h"
#include "manage/subusers.h"
#include "support/await.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Each case pairs a raw panel item with the JSON that subuser_json writes for it, or with "error:
// " plus the refusal text. Members of the wrong type fall back to defaults: username 3 gives "",
// the string "true" for 2fa_enabled gives false, created_at 5 gives null, and a permissions string
// gives []. Non-string entries in the list are dropped. An empty uuid string is accepted. A uuid
// that is missing, is not a string or sits outside attributes is refused, and so are non-object
// attributes and an array item.
TEST(ServerSubusers, ItemsAreReadMemberByMember) {
  struct Case {
    const char* item;
    const char* page;
  } cases[] = {
      {R"({"object":"server_subuser","attributes":{"uuid":"u-1","username":"lea","email":"lea@example.com",)"
       R"("2fa_enabled":true,"created_at":"2026-01-02T03:04:05+00:00","permissions":["control.console","file.read"]}})",
       R"({"uuid":"u-1","username":"lea","email":"lea@example.com","twoFactor":true,)"
       R"("createdAt":"2026-01-02T03:04:05+00:00","permissions":["control.console","file.read"]})"},
      {R"({"attributes":{"uuid":"","permissions":["a",5,"b",null]}})",
       R"({"uuid":"","username":"","email":"","twoFactor":false,"createdAt":null,"permissions":["a","b"]})"},
      {R"({"attributes":{"uuid":"u","username":3,"2fa_enabled":"true","created_at":5,"permissions":"a"}})",
       R"({"uuid":"u","username":"","email":"","twoFactor":false,"createdAt":null,"permissions":[]})"},
      {R"({"attributes":{"uuid":5}})", "error: Utilisateur sans identifiant"},
      {R"({"attributes":{"username":"x"}})", "error: Utilisateur sans identifiant"},
      {R"({"attributes":"u"})", "error: Utilisateur sans identifiant"},
      {R"({"uuid":"u"})", "error: Utilisateur sans identifiant"},
      {R"(["u"])", "error: Utilisateur sans identifiant"},
  };
  for (const Case& c : cases) {
    // subuser_from returns either a sub-user or an error text; the case then turns whichever it
    // got into one string so both outcomes compare against the same column.
    auto s = subuser_from(json::parse(c.item));
    std::string got;
    // Only a success is serialised, and subuser_json fills got through its reference argument.
    if (s)
      subuser_json(*s, got);
    else
      got = "error: " + s.error();
    EXPECT_EQ(got, c.page) << c.item;
  }
}

// Blanks are trimmed at both ends, and this includes U+3000 and U+00A0 as well as ASCII. A second
// '@' is accepted. A missing '@', an empty local part, a domain with no dot, a domain starting
// with a dot, an inner space, an inner no-break space, an empty string and an all-blank string are
// refused.
TEST(ServerSubusers, EmailRule) {
  struct Case {
    std::string email;
    // A non-null value is the trimmed address the check must return.
    const char* trimmed;  // nullptr: refused
  } cases[] = {
      {"  lea@example.com\t", "lea@example.com"},
      {"\u3000lea@example.com\u00a0", "lea@example.com"},
      {"a@b.c", "a@b.c"},
      {"a@b@c.d", "a@b@c.d"},
      {"lea.example.com", nullptr},
      {"@example.com", nullptr},
      {"lea@localhost", nullptr},
      {"lea@.example.com", nullptr},
      {"le a@example.com", nullptr},
      {"lea@exa\u00a0mple.com", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const Case& c : cases) {
    auto r = check_email(c.email);
    if (c.trimmed) {
      // ASSERT ends the test on a wrong case, so *r is never read from a failed result.
      ASSERT_TRUE(r) << c.email;
      EXPECT_EQ(*r, c.trimmed);
    } else {
      ASSERT_FALSE(r) << c.email;
      EXPECT_EQ(r.error(), "Adresse e-mail invalide");
    }
  }
  // 191 bytes once trimmed pass, 192 do not; blanks around do not count.
  std::string at_limit = std::string(191 - 12, 'l') + "@example.com";
  // The two spaces on each side are trimmed away before the length is counted.
  EXPECT_TRUE(check_email("  " + at_limit + "  "));
  EXPECT_FALSE(check_email("l" + at_limit));
}

// Up to 200 entries pass and 201 fail, and the list may be empty. Each entry must be 1 to 64 bytes
// of ASCII letters, digits, '_', '-' or '.', and duplicates are allowed. An empty entry, a space,
// a colon, a non-ASCII letter or a leading blank is refused, because entries are not trimmed.
TEST(ServerSubusers, PermissionListRule) {
  std::vector<std::string> many(200, "control.console");
  std::vector<std::string> too_many(201, "control.console");
  struct Case {
    std::vector<std::string> list;
    bool ok;
  } cases[] = {
      {{}, true},
      {many, true},
      {too_many, false},
      {{std::string(64, 'p')}, true},
      {{std::string(65, 'p')}, false},
      {{"control.console", "a_b-C.9", "control.console"}, true},
      {{"control.console", ""}, false},
      {{"control console"}, false},
      {{"control:console"}, false},
      {{"contrôle.console"}, false},
      {{" control.console"}, false},
  };
  for (const Case& c : cases) {
    auto r = check_permission_list(c.list);
    // The failure note cuts the dumped list to 80 characters so the 200-entry cases stay readable.
    EXPECT_EQ(bool(r), c.ok) << json(c.list).dump().substr(0, 80);
    if (!r) {
      EXPECT_EQ(r.error(), "Liste de permissions invalide");
    }
  }
}

// The fake panel holds one server a1b2 whose sub-users are stored zoe (u-2) before adam (u-1), so
// any sorting by name would show up in the tests.
class ServerSubusersPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set("servers", json::array({FakePanel::server("a1b2", "Alpha")}));
    fake_.set("subusers", json{{"a1b2",
                                json::array({json{{"uuid", "u-2"}, {"username", "zoe"}, {"email", "zoe@example.com"},
                                                  {"permissions", {"control.console"}}},
                                             json{{"uuid", "u-1"}, {"username", "adam"}, {"email", "adam@example.com"},
                                                  {"permissions", json::array()}}})}});
  }
  // Lists the sub-users through the client and keeps only their uuids; a failure is recorded as a
  // non-fatal expectation and yields an empty vector.
  std::vector<std::string> listed() {
    auto r = await_task(subusers_list(c_, "a1b2"));
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    if (r)
      for (const json& s : json::parse(*r)) out.push_back(s["uuid"]);
    return out;
  }
  FakePanel fake_;
  // c_ is declared after fake_, so fake_ is already constructed when api_for(fake_) runs in member
  // initialisation order.
  ApiClient c_ = api_for(fake_);
};

TEST_F(ServerSubusersPanel, ListInThePanelsOrder) {
  // u-2 stays first although adam sorts before zoe, so the list keeps the panel's order.
  EXPECT_EQ(listed(), (std::vector<std::string>{"u-2", "u-1"}));
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/users");
  const std::string path = "/api/client/servers/a1b2/users";
  struct Case {
    const char* raw;
    const char* answer;
  } cases[] = {
      {R"({"data":[]})", "[]"},
      {"{}", "[]"},
      {R"({"data":"none"})", "[]"},
      {R"({"data":[{"attributes":{"uuid":"a","uuid":"b"}}]})",
       R"([{"uuid":"b","username":"","email":"","twoFactor":false,"createdAt":null,"permissions":[]}])"},
      {R"({"data":[{"attributes":{"uuid":"a"}},{"attributes":{"email":"x@y.z"}}]})",
       "error: Utilisateur sans identifiant"},
  };
  for (const Case& k : cases) {
    // Each pass sets the raw reply the fake panel gives on the users path. A missing or non-array
    // data member reads as an empty list. With a duplicated "uuid" key the parsed value "b" is
    // kept. One item without a uuid fails the whole list.
    fake_.set("routes", json::array({json{{"path", path}, {"raw", k.raw}}}));
    auto r = await_task(subusers_list(c_, "a1b2"));
    EXPECT_EQ(r ? *r : "error: " + r.error(), k.answer) << k.raw;
  }
  // Runs the shared refusal checks from panel_refusals.h for GET on the same path.
  expect_refusals(fake_, "GET", path, true, [&] { return await_task(subusers_list(c_, "a1b2")); });
}

TEST_F(ServerSubusersPanel, InviteChangeAndRemove) {
  // With no uuid this is an invitation: the e-mail is trimmed before it is sent, and the
  // duplicated permission is kept as given.
  auto invited = await_task(subusers_save(c_, "a1b2", std::nullopt, "  new@example.com ", {"file.read", "file.read"}));
  ASSERT_TRUE(invited) << invited.error();
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/users");
  EXPECT_EQ(log[0].body, R"({"email":"new@example.com","permissions":["file.read","file.read"]})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  std::string uuid = json::parse(*invited)["uuid"];
  // The invited user's uuid comes from the reply, and it is listed after the two existing users.
  EXPECT_EQ(listed(), (std::vector<std::string>{"u-2", "u-1", uuid}));

  // With a uuid the e-mail is neither checked nor sent; an empty list is sent as it is.
  fake_.clear_requests();
  auto changed = await_task(subusers_save(c_, "a1b2", std::string("u-2"), "not an address", {}));
  ASSERT_TRUE(changed) << changed.error();
  // The reply shows the emptied permission list.
  EXPECT_EQ(json::parse(*changed)["permissions"], json::array());
  log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/users/u-2");
  EXPECT_EQ(log[0].body, R"({"permissions":[]})");

  fake_.clear_requests();
  ASSERT_TRUE(await_task(subusers_delete(c_, "a1b2", "u-1")));
  log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "DELETE");
  EXPECT_EQ(log[0].target, "/api/client/servers/a1b2/users/u-1");
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(listed(), (std::vector<std::string>{"u-2", uuid}));
  // A second delete of the same uuid fails with kGoneText because the panel no longer has u-1.
  auto again = await_task(subusers_delete(c_, "a1b2", "u-1"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kGoneText);
}

// Save checks the server identifier first, then the permission list, then the uuid, and then the
// e-mail only when there is no uuid. A bad list beats a bad uuid and a bad e-mail. A bad or empty
// uuid is reported with the server-identifier message, and an empty string is refused where
// nullopt is not.
TEST_F(ServerSubusersPanel, ChecksComeInOrderBeforeAnythingIsSent) {
  std::vector<std::string> bad_list{"control console"};
  std::vector<std::string> good_list{"control.console"};
  struct Case {
    std::string identifier;
    std::optional<std::string> uuid;
    std::string email;
    std::vector<std::string> permissions;
    const char* message;
  } cases[] = {
      {"a/b", std::nullopt, "bad", bad_list, "Identifiant de serveur invalide"},
      {"a1b2", std::string("u/1"), "bad", bad_list, "Liste de permissions invalide"},
      {"a1b2", std::nullopt, "bad", bad_list, "Liste de permissions invalide"},
      {"a1b2", std::string("u/1"), "lea@example.com", good_list, "Identifiant de serveur invalide"},
      {"a1b2", std::string(""), "lea@example.com", good_list, "Identifiant de serveur invalide"},
      {"a1b2", std::nullopt, "lea@", good_list, "Adresse e-mail invalide"},
  };
  for (const Case& k : cases) {
    auto r = await_task(subusers_save(c_, k.identifier, k.uuid, k.email, k.permissions));
    ASSERT_FALSE(r) << k.message;
    EXPECT_EQ(r.error(), k.message);
  }
  // Delete reports a bad server identifier, a uuid with a space and an empty uuid all with the
  // same message.
  for (auto [identifier, uuid] : {std::pair{"a/b", "u-1"}, std::pair{"a1b2", "u 1"}, std::pair{"a1b2", ""}}) {
    auto r = await_task(subusers_delete(c_, identifier, uuid));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Identifiant de serveur invalide");
  }
  // None of these calls reached the fake panel.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ServerSubusersPanel, SaveAndDeleteReplies) {
  const std::string path = "/api/client/servers/a1b2/users/u-2";
  // A save reply whose attributes lack a uuid is refused even though the request was sent. The
  // empty e-mail is not checked because a uuid is given.
  for (const char* raw : {"{}", R"({"attributes":{"email":"x@y.z"}})"}) {
    fake_.set("routes", json::array({json{{"method", "POST"}, {"path", path}, {"raw", raw}}}));
    auto r = await_task(subusers_save(c_, "a1b2", std::string("u-2"), "", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Utilisateur sans identifiant");
  }
  expect_refusals(fake_, "POST", path, true,
                  [&] { return await_task(subusers_save(c_, "a1b2", std::string("u-2"), "", {})); });
  expect_refusals(fake_, "POST", "/api/client/servers/a1b2/users", true,
                  [&] { return await_task(subusers_save(c_, "a1b2", std::nullopt, "a@b.c", {})); });
  expect_refusals(fake_, "DELETE", path, false, [&] { return await_task(subusers_delete(c_, "a1b2", "u-2")); });
  // A 200 delete reply with the non-JSON body "ok" still counts as success.
  fake_.set("routes", json::array({json{{"method", "DELETE"}, {"path", path}, {"status", 200}, {"raw", "ok"}}}));
  EXPECT_TRUE(await_task(subusers_delete(c_, "a1b2", "u-2")));
}

TEST_F(ServerSubusersPanel, PermissionGroupsInNameOrder) {
  // Groups come out sorted by key whatever order the panel uses. Permission keys are prefixed with
  // the group key and a dot and come out sorted. A non-string label (n:5) or description becomes
  // "", and a group that is not an object or whose keys are not an object gets no permissions.
  fake_.set("permissions",
            json::parse(R"({"w":{"description":"Web","keys":{"b":"B"}},)"
                        R"("c":{"description":"Control","keys":{"s":"Start","a":"All","n":5}},)"
                        R"("f":{"description":7,"keys":{}},"x":"text","y":{"keys":[]}})"));
  auto r = await_task(permission_groups(c_));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"([{"key":"c","description":"Control","permissions":{"c.a":"All","c.n":"","c.s":"Start"}},)"
                R"({"key":"f","description":"","permissions":{}},)"
                R"({"key":"w","description":"Web","permissions":{"w.b":"B"}},)"
                R"({"key":"x","description":"","permissions":{}},)"
                R"({"key":"y","description":"","permissions":{}}])");
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/client/permissions");

  const std::string path = "/api/client/permissions";
  struct Case {
    const char* raw;
    const char* answer;
  } cases[] = {
      {R"({"attributes":{"permissions":{}}})", "[]"},
      {R"({"attributes":{}})", "error: Réponse inattendue du panel"},
      {R"({"attributes":{"permissions":[]}})", "error: Réponse inattendue du panel"},
      {R"({"attributes":[]})", "error: Réponse inattendue du panel"},
      {"[]", "error: Réponse inattendue du panel"},
  };
  for (const Case& k : cases) {
    fake_.set("routes", json::array({json{{"path", path}, {"raw", k.raw}}}));
    auto got = await_task(permission_groups(c_));
    EXPECT_EQ(got ? *got : "error: " + got.error(), k.answer) << k.raw;
  }
  expect_refusals(fake_, "GET", path, true, [&] { return await_task(permission_groups(c_)); });
}

}  // namespace
