/*
 * Tests the page-request layer of the Linux shell. route_request sorts a method and URI into a
 * route, target and status, and bearer_matches checks the token. make_page_call turns a body into
 * an Invocation or answers the responder at once, and the built call is then dispatched. Other
 * tests cover the shell argument readers with their exact error texts, the case-insensitive glob
 * made from a file extension, and judge_navigation's choice between allowing, refusing and handing
 * off to the browser.
 */
#include "platform/linux/page_requests.h"

#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "support/test_app.h"

using namespace vorn;
using namespace vorn::platform;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Status 0 means the request is routed. An asset target is the path without its query. A call or
// shell target is the percent-decoded name after the prefix, for example "app%5Finfo" becomes
// "app_info". An empty method is served like GET for assets.
TEST(PageRequests, RoutesOnlyTheProgramsOwnOrigin) {
  struct Case {
    std::string method, uri;
    int status;
    Route route;
    std::string target;
  } cases[] = {
      {"GET", "vorn://localhost/index.html", 0, Route::Asset, "/index.html"},
      {"GET", "vorn://localhost/", 0, Route::Asset, "/"},
      {"", "vorn://localhost/vorn.svg", 0, Route::Asset, "/vorn.svg"},
      {"GET", "vorn://localhost/index.html?console=p1/abc", 0, Route::Asset, "/index.html"},
      {"POST", "vorn://localhost/ipc/app_info", 0, Route::Call, "app_info"},
      {"POST", "vorn://localhost/ipc/app%5Finfo", 0, Route::Call, "app_info"},
      {"POST", "vorn://localhost/ipc/", 0, Route::Call, ""},
      {"POST", "vorn://localhost/shell/dialog_open", 0, Route::Shell, "dialog_open"},
      // Wrong method for the route.
      {"GET", "vorn://localhost/ipc/app_info", 405, Route::Call, "app_info"},
      {"GET", "vorn://localhost/shell/open_url", 405, Route::Shell, "open_url"},
      {"POST", "vorn://localhost/index.html", 405, Route::Asset, "/index.html"},
      {"PUT", "vorn://localhost/ipc/app_info", 405, Route::Call, "app_info"},
      // Anything but vorn://localhost itself.
      {"POST", "vorn://other/ipc/app_info", 404, Route::Asset, ""},
      {"POST", "vorn://localhost:1/ipc/app_info", 404, Route::Asset, ""},
      {"POST", "vorn://me@localhost/ipc/app_info", 404, Route::Asset, ""},
      {"POST", "http://localhost/ipc/app_info", 404, Route::Asset, ""},
      {"GET", "not a uri", 404, Route::Asset, ""},
  };
  for (auto& c : cases) {
    RoutedRequest r = route_request(c.method, c.uri);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri;
    // A refused origin is checked by status only. A 405, by contrast, still reports the route and
    // target it matched.
    if (c.status == 404) continue;
    EXPECT_EQ(r.route, c.route) << c.uri;
    EXPECT_EQ(r.target, c.target) << c.uri;
  }
}

// Only the exact scheme "Bearer", one space and the whole token pass. Wrong case, an extra space,
// a longer, shorter or different token of the same length, or no scheme at all are each refused.
TEST(PageRequests, BearerTokenMustMatchExactly) {
  const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string header;
    bool ok;
  } cases[] = {
      {"Bearer " + token, true},
      {"bearer " + token, false},
      {"Bearer  " + token, false},
      {"Bearer " + token + "0", false},
      {"Bearer " + token.substr(1), false},
      {"Bearer " + std::string(token.size(), '0'), false},
      {token, false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(bearer_matches(c.header, token), c.ok) << c.header;
  // No token at all never authorises anything.
  EXPECT_FALSE(bearer_matches("Bearer ", ""));
}

// After build, `inv` is set when a call was made; otherwise `early` holds the answer the responder
// already received.
struct Built {
  std::optional<Invocation> inv;
  std::optional<Answer> early;  // answered while building
};

Built build(const std::shared_ptr<TestApp>& app, AnswerBox& box, std::string_view type, std::string body,
            HeaderList headers = {}) {
  Built b;
  b.inv = make_page_call("files_upload_bytes", type, std::move(body), headers, app, box.responder());
  // A zero wait only picks up an answer already in the box, which is where make_page_call puts its
  // answer when it refuses to build.
  if (!b.inv) b.early = box.wait(std::chrono::milliseconds(0));
  return b;
}

TEST(PageRequests, ArgumentObjectFromJsonBody) {
  auto app = std::make_shared<TestApp>();
  AnswerBox box;
  auto b = build(app, box, "application/json", R"({"panelId":"p1","n":2})");
  ASSERT_TRUE(b.inv);
  ASSERT_NE(b.inv->args(), nullptr);
  EXPECT_EQ(*b.inv->args(), json({{"panelId", "p1"}, {"n", 2}}));
  b.inv->resolve_null();

  // An empty JSON body still yields an argument object, the empty one.
  auto empty = build(app, box, "application/json", "");
  ASSERT_TRUE(empty.inv);
  EXPECT_EQ(*empty.inv->args(), json::object());
  empty.inv->resolve_null();
}

TEST(PageRequests, UnreadableBodyIsAnsweredAtOnce) {
  auto app = std::make_shared<TestApp>();
  // A missing type, or one that only starts like octet-stream, is parsed as JSON. A malformed body
  // is then answered with an error before any invocation exists.
  for (std::string_view type : {"application/json", "", "application/octet-streamx"}) {
    AnswerBox box;
    auto b = build(app, box, type, "{not json");
    EXPECT_FALSE(b.inv) << type;
    ASSERT_TRUE(b.early) << type;
    EXPECT_FALSE(b.early->ok);
    EXPECT_EQ(b.early->value(), "corps de requête illisible");
  }
}

TEST(PageRequests, ByteUploadKeepsBytesAndLowerCasesHeaderNames) {
  auto app = std::make_shared<TestApp>();
  // The body includes a NUL and a 0xff byte, to show raw bytes are kept unchanged.
  std::string bytes("\x00\x01{\xff", 4);
  HeaderList headers = {{"Content-Type", "application/octet-stream"},
                        {"X-Panel", "p%C3%A9"},
                        {"X-NAME", "Mon%20fichier.txt"},
                        {"x-transfer", "t-1"}};
  // The octet-stream type is recognised regardless of case and with parameters after it.
  for (std::string_view type :
       {"application/octet-stream", "Application/Octet-Stream", "application/octet-stream; x=1"}) {
    AnswerBox box;
    auto b = build(app, box, type, bytes, headers);
    ASSERT_TRUE(b.inv) << type;
    ASSERT_NE(b.inv->raw(), nullptr) << type;
    EXPECT_EQ(b.inv->args(), nullptr);
    EXPECT_EQ(b.inv->raw()->bytes, bytes);
    // Only the names are lowered. Values stay percent-encoded as sent, and the header order is
    // kept.
    std::vector<std::pair<std::string, std::string>> expected = {{"content-type", "application/octet-stream"},
                                                                 {"x-panel", "p%C3%A9"},
                                                                 {"x-name", "Mon%20fichier.txt"},
                                                                 {"x-transfer", "t-1"}};
    EXPECT_EQ(b.inv->raw()->headers, expected);
    b.inv->resolve_null();
  }
}

TEST(PageRequests, BuiltCallReachesTheDispatcher) {
  auto app = std::make_shared<TestApp>();
  AnswerBox box;
  auto inv = make_page_call("app_info", "application/json", "{}", {}, app, box.responder());
  ASSERT_TRUE(inv);
  // handle_call runs the invocation through the dispatcher, which answers through the responder
  // captured at build time.
  handle_call(std::move(*inv));
  auto a = box.wait();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->value()["name"], "vorn");
}

// ---- shell operations ----

TEST(ShellOps, OpenDialogOptions) {
  // An empty argument object gives single-file selection, not directory mode, and no filters.
  auto r = read_open_dialog(json::object());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->multiple);
  EXPECT_FALSE(r->directory);
  EXPECT_TRUE(r->filters.empty());

  r = read_open_dialog(json::parse(
      R"({"multiple":true,"directory":false,"filters":[{"name":"Sauvegardes","extensions":["vorn","VORN"]}]})"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->multiple);
  ASSERT_EQ(r->filters.size(), 1u);
  EXPECT_EQ(r->filters[0].name, "Sauvegardes");
  EXPECT_EQ(r->filters[0].extensions, (std::vector<std::string>{"vorn", "VORN"}));

  // Each error names the offending field and the command, followed by the specific type or
  // missing-field reason.
  struct Bad {
    const char* args;
    const char* message;
  } bad[] = {
      {R"({"multiple":"yes"})",
       "invalid args `multiple` for command `dialog_open`: invalid type: string \"yes\", expected a boolean"},
      {R"({"filters":{}})",
       "invalid args `filters` for command `dialog_open`: invalid type: map, expected a sequence"},
      {R"({"filters":[{"extensions":[]}]})",
       "invalid args `filters` for command `dialog_open`: missing field `name`"},
      {R"({"filters":[{"name":"a","extensions":[1]}]})",
       "invalid args `filters` for command `dialog_open`: invalid type: integer `1`, expected a string"},
  };
  for (auto& b : bad) {
    auto e = read_open_dialog(json::parse(b.args));
    ASSERT_FALSE(e) << b.args;
    EXPECT_EQ(e.error(), b.message);
  }
}

TEST(ShellOps, SaveDialogAndAlwaysOnTopArguments) {
  auto s = read_save_dialog(json::parse(R"({"defaultPath":"vorn-backup.vorn","filters":[]})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->default_path, "vorn-backup.vorn");
  // A null, empty or absent defaultPath all give no default path. A non-string one is rejected.
  for (const char* none : {R"({"defaultPath":null})", R"({"defaultPath":""})", "{}"}) {
    auto n = read_save_dialog(json::parse(none));
    ASSERT_TRUE(n) << none;
    EXPECT_FALSE(n->default_path) << none;
  }
  EXPECT_FALSE(read_save_dialog(json::parse(R"({"defaultPath":3})")));

  // "value" is required and read as a boolean.
  EXPECT_EQ(*read_always_on_top(json::parse(R"({"value":true})")), true);
  EXPECT_EQ(*read_always_on_top(json::parse(R"({"value":false})")), false);
  auto missing = read_always_on_top(json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "invalid args `value` for command `set_always_on_top`: command set_always_on_top missing required key "
      "value");
}

// Only http or https followed by "//" is accepted, with the scheme matched regardless of case.
// Every refusal carries the same message.
TEST(ShellOps, OnlyWebAddressesOpenInTheBrowser) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://panel.example.org/server/abc", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://example.org", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@example.org", false},
      {"vorn://localhost/index.html", false},
      {"https:example.org", false},
      {"//example.org/", false},
      {"", false},
  };
  for (auto& c : cases) {
    auto r = read_open_url(json{{"url", c.url}});
    EXPECT_EQ(r.ok(), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "Seules les adresses http et https peuvent être ouvertes") << c.url;
    }
  }
  // A missing url is refused too.
  EXPECT_FALSE(read_open_url(json::object()));
}

// Each letter becomes a two-case bracket class, while digits and dots stay as they are. Glob
// metacharacters inside an extension are bracketed so they match literally, and a lone "*" stays a
// match-all.
TEST(ShellOps, FilterPatternsIgnoreCase) {
  EXPECT_EQ(extension_pattern("json"), "*.[jJ][sS][oO][nN]");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("7z"), "*.7[zZ]");
  EXPECT_EQ(extension_pattern("*"), "*");
  EXPECT_EQ(extension_pattern("a*?["), "*.[aA][*][?][[]");
}

// The program's own page is allowed only in the same window. An https address goes to the browser,
// whether from a link or a new window. Plain http without a link, files, about:, data:, other vorn
// hosts and javascript: are refused in the cases shown.
TEST(Navigation, OwnPagesStayWebPagesGoToTheBrowser) {
  struct Case {
    const char* uri;
    bool new_window, link;
    Navigation expected;
  } cases[] = {
      {"vorn://localhost/index.html", false, false, Navigation::Allow},
      {"vorn://localhost/index.html?console=p/abc", false, true, Navigation::Allow},
      {"vorn://localhost/index.html", true, false, Navigation::Refuse},
      {"https://example.org/", false, true, Navigation::OpenInBrowser},
      {"https://example.org/", true, false, Navigation::OpenInBrowser},
      {"http://example.org/", false, false, Navigation::Refuse},          // a script sending the page away
      {"file:///home/user/notes.txt", false, false, Navigation::Refuse},  // a file dropped on the window
      {"file:///home/user/notes.txt", false, true, Navigation::Refuse},
      {"about:blank", false, false, Navigation::Refuse},
      {"data:text/html,hi", false, true, Navigation::Refuse},
      {"vorn://elsewhere/index.html", false, false, Navigation::Refuse},
      {"javascript:alert(1)", true, false, Navigation::Refuse},
  };
  for (auto& c : cases) EXPECT_EQ(judge_navigation(c.uri, c.new_window, c.link), c.expected) << c.uri;
}

}  // namespace
