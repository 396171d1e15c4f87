// Panel requests: headers, the failure wording, the key checks and paged lists.
#include <gtest/gtest.h>

#include "api/request.h"
#include "api_support.h"
#include "support/await.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

const std::string kPath = "/api/client/servers/abc/resources";

// Sends a GET built by get_request through send_default and blocks on the task with await_task.
// The failure wording is the default set, unlike send_request, which takes its own refusal and
// not-found messages, as the second loop of StatusesAreWordedForTheUser shows.
Result<http::Response> get_default(const ApiClient& c, const std::string& url) {
  return await_task(send_default(c, get_request(url)));
}

// The fake answers the resources of server abc from its own data. Exactly one request must be
// logged, carrying the client key as a bearer token, the panel's vendor media type in accept, a
// fixed user agent and an empty body.
TEST(PanelRequests, CarryKeyMediaTypeAndUserAgent) {
  FakePanel fake(true);
  fake.set("resources", json{{"abc", FakePanel::stats("running")}});
  auto c = api_for(fake);
  auto r = get_default(c, client_url(c, "/servers/abc/resources"));
  ASSERT_TRUE(r) << r.error();
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  // The target the fake logs for client_url(c, "/servers/abc/resources") equals kPath, so routes
  // keyed on kPath intercept this request.
  EXPECT_EQ(log[0].target, kPath);
  EXPECT_EQ(log[0].header("authorization"), std::string("Bearer ") + FakePanel::kClientKey);
  EXPECT_EQ(log[0].header("accept"), "application/vnd.pterodactyl.v1+json");
  EXPECT_EQ(log[0].header("user-agent"), "Vorn/1.0.1");
  EXPECT_EQ(log[0].body, "");
}

// Each case expects one of two kinds of wording. 401 and 403 always give the refusal message, and
// 404 gives the not-found message, whatever the body says. 429 has its own rate-limit wording.
// Every other status reads "Le panel a répondu <code> <reason>". " : detail" is added only when
// errors is an array holding an object whose detail is a string. That detail is kept verbatim, so
// padding survives, and an empty detail still leaves the trailing " : ". A non-array errors value,
// a numeric detail, a bare string element, raw HTML and an empty raw body all drop the suffix. An
// unknown code such as 599 shows "<unknown status code>".
TEST(PanelRequests, StatusesAreWordedForTheUser) {
  struct Case {
    int status;
    json route;  // members added to the route
    const char* message;
  } cases[] = {
      {401,
       {{"body", json{{"errors", json::array({json{{"detail", "x"}}})}}}},
       "Clé API refusée par le panel"},
      {403, json::object(), "Clé API refusée par le panel"},
      {404, json::object(), "Ressource introuvable (URL du panel correcte ?)"},
      {429,
       {{"body", json{{"errors", json::array({json{{"detail", "slow down"}}})}}}},
       "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant"},
      {500,
       {{"body", json{{"errors", json::array({json{{"code", "x"}, {"detail", "Boom"}}})}}}},
       "Le panel a répondu 500 Internal Server Error : Boom"},
      {500, {{"body", json{{"errors", json::array()}}}}, "Le panel a répondu 500 Internal Server Error"},
      {500,
       {{"body", json{{"errors", json{{"detail", "Boom"}}}}}},
       "Le panel a répondu 500 Internal Server Error"},
      {500,
       {{"body", json{{"errors", json::array({json{{"detail", 5}}})}}}},
       "Le panel a répondu 500 Internal Server Error"},
      {500,
       {{"body", json{{"errors", json::array({"Boom"})}}}},
       "Le panel a répondu 500 Internal Server Error"},
      {500, {{"raw", "<html>Boom</html>"}}, "Le panel a répondu 500 Internal Server Error"},
      {500, {{"raw", ""}}, "Le panel a répondu 500 Internal Server Error"},
      {500,
       {{"body", json{{"errors", json::array({json{{"detail", "  padded  "}}})}}}},
       "Le panel a répondu 500 Internal Server Error :   padded  "},
      {500,
       {{"body", json{{"errors", json::array({json{{"detail", ""}}})}}}},
       "Le panel a répondu 500 Internal Server Error : "},
      {599, json::object(), "Le panel a répondu 599 <unknown status code>"},
      {304, json::object(), "Le panel a répondu 304 Not Modified"},
      {422, json::object(), "Le panel a répondu 422 Unprocessable Entity"},
      {502, json::object(), "Le panel a répondu 502 Bad Gateway"},
  };
  FakePanel fake;
  auto c = api_for(fake);
  for (auto& k : cases) {
    // times 1 lets the route answer once. update merges the case's members over these defaults, so
    // a case can add a body or raw text.
    json route{{"path", kPath}, {"status", k.status}, {"times", 1}};
    route.update(k.route);
    fake.set("routes", json::array({route}));
    auto r = get_default(c, client_url(c, "/servers/abc/resources"));
    ASSERT_FALSE(r) << k.status;
    // The route dump is streamed only so that a failing case names itself in the test output.
    EXPECT_EQ(r.error(), k.message) << k.route.dump();
  }
  // A family's own pair replaces the default one, for 401, 403 and 404 only.
  for (int status : {401, 403, 404, 500}) {
    // No times limit here. Each pass replaces the whole route list, so earlier routes cannot
    // interfere.
    fake.set("routes", json::array({json{{"path", kPath}, {"status", status}}}));
    // send_request takes its own pair of messages, "refus" for a refusal and "absent" for
    // not-found.
    auto r =
        await_task(send_request(c, get_request(client_url(c, "/servers/abc/resources")), "refus", "absent"));
    ASSERT_FALSE(r);
    // Example: 404 gives "absent", 401 and 403 give "refus", and 500 keeps the generic status
    // wording, because the pair only covers refusal and not-found.
    EXPECT_EQ(r.error(), status == 404   ? "absent"
                         : status == 500 ? "Le panel a répondu 500 Internal Server Error"
                                         : "refus");
  }
  // Every 2xx is a reply.
  for (int status : {200, 201, 204}) {
    // 201 and 204 also succeed. The real code stays readable through r->status, so callers can
    // still tell the replies apart.
    fake.set("routes", json::array({json{{"path", kPath}, {"status", status}}}));
    auto r = get_default(c, client_url(c, "/servers/abc/resources"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, status);
  }
}

// Three transport failures must all give the same wording, with no URL in it. The first goes to a
// port with nothing listening. The second goes to the fake made with true, reached by a client
// built directly from panel_http_options rather than through api_for. The third hits a route that
// never answers, under a 300 ms limit.
TEST(PanelRequests, TransportFailuresNeverNameTheUrl) {
  FakePanel fake;
  FakePanel tls(true);
  // hang makes the fake hold the request forever, so only the 300 ms limit passed to api_for at
  // the slow client can end it.
  fake.add_route(json{{"path", kPath}, {"hang", true}});
  tls.set("resources", json{{"abc", FakePanel::stats("running")}});
  ApiClient refused{"http://127.0.0.1:" + std::to_string(refused_port()), FakePanel::kClientKey,
                    std::make_shared<http::Client>(panel_http_options())};
  ApiClient untrusted{tls.base_url(), FakePanel::kClientKey,
                      std::make_shared<http::Client>(panel_http_options())};
  ApiClient slow = api_for(fake, FakePanel::kClientKey, std::chrono::milliseconds(300));
  for (auto* c : {&refused, &untrusted, &slow}) {
    auto r = get_default(*c, client_url(*c, "/servers/abc/resources"));
    ASSERT_FALSE(r);
    // base_url is streamed only to identify the failing client in test output. The message itself
    // must not contain it.
    EXPECT_EQ(r.error(), "Connexion impossible : error sending request") << c->base_url;
  }
  // A pasted key with a line break inside: nothing leaves.
  fake.clear_requests();
  // A line break cannot appear in the authorization header, so the request fails while it is being
  // built. Clearing the log just before lets the final check prove that nothing reached the fake.
  ApiClient broken = api_for(fake, "ptlc_abc\ndef");
  auto r = get_default(broken, client_url(broken, "/servers/abc/resources"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Connexion impossible : builder error");
  EXPECT_TRUE(fake.requests().empty());
}

TEST(PanelRequests, ServerIdentifierRule) {
  // Accepted: letters of either case, digits and hyphens, including a lone hyphen and, as the
  // 500-character case shows, long values.
  for (const char* good : {"a1b2c3d4", "1a2b3c4d-0000-4000-8000-000000000000", "-", "ABC"})
    EXPECT_TRUE(check_server_identifier(good)) << good;
  std::string long_one(500, 'a');
  EXPECT_TRUE(check_server_identifier(long_one));
  // Rejected: empty, a space, an underscore, a dot, a slash, a non-ASCII letter, a leading space
  // and a trailing newline. All of them give one message.
  for (const char* bad : {"", "abc def", "abc_def", "../x", "é1", "a/b", "a.b", " a", "a\n"}) {
    auto r = check_server_identifier(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Identifiant de serveur invalide");
  }
}

// check_list_reply passes only for an object whose object member is "list" with a data array.
// "List", another object type, a missing object member, a top-level array and HTML all give the
// unexpected-reply message. A 401 keeps the refusal wording instead. Every check sends exactly one
// request, with per_page=1 appended to the URL.
TEST(PanelRequests, KeyChecksWantAPanelList) {
  FakePanel fake;
  auto c = api_for(fake);
  const char* unexpected = "Réponse inattendue : est-ce bien un panel Pterodactyl ?";
  struct Case {
    json route;
    const char* message;  // nullptr: passes
  } cases[] = {
      {{{"body", json{{"object", "list"}, {"data", json::array()}}}}, nullptr},
      {{{"body", json{{"object", "List"}}}}, unexpected},
      {{{"body", json{{"object", "server"}}}}, unexpected},
      {{{"body", json{{"data", json::array()}}}}, unexpected},
      {{{"body", json::array()}}, unexpected},
      {{{"raw", "<!doctype html><title>Panel</title>"}}, unexpected},
      {{{"status", 401}}, "Clé API refusée par le panel"},
  };
  for (auto& k : cases) {
    // Status 200 is the default, and each case may override the status, the body or the raw text.
    json route{{"path", "/api/client"}, {"status", 200}};
    route.update(k.route);
    fake.set("routes", json::array({route}));
    // Cleared each pass so that the log holds only this check's request.
    fake.clear_requests();
    auto r = await_task(check_list_reply(c, client_url(c, "")));
    if (k.message) {
      ASSERT_FALSE(r) << k.route.dump();
      EXPECT_EQ(r.error(), k.message);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
    auto log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/api/client?per_page=1");
  }
  // The admin check lists nodes with the application key.
  fake.set("routes", json::array());
  fake.clear_requests();
  auto admin = api_for(fake, FakePanel::kAdminKey);
  EXPECT_TRUE(await_task(check_admin_key(admin)));
  auto wrong = await_task(check_admin_key(c));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Clé API refusée par le panel");
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/api/application/nodes?per_page=1");
  EXPECT_EQ(log[0].header("authorization"), std::string("Bearer ") + FakePanel::kAdminKey);
}

// fetch_pages over the node list, counting elements.
struct Paged {
  // The outcome of fetch_pages. It fails when any page fails.
  Result<void> result;
  // The number of items counted across every page that was read.
  std::size_t elements = 0;
  // The query string of each logged request, in the fake's log order.
  std::vector<std::string> queries;
};

// Clears the log, then runs fetch_pages over the application nodes list with the admin key, no
// extra query members and the given page size. The page reader hands each page's data to
// for_each_item, whose per-item callback only counts; returning an empty result lets iteration
// continue. n is read only after await_task returns, so every page has been counted by then.
Paged fetch_nodes(FakePanel& fake, std::uint32_t page_size = 100) {
  fake.clear_requests();
  auto c = api_for(fake, FakePanel::kAdminKey);
  std::size_t n = 0;
  auto r = await_task(fetch_pages(c, application_url(c, "/nodes"), {}, page_size, [&n](const json& data) {
    return for_each_item(data, [&n](const json&) -> Result<void> {
      ++n;
      return {};
    });
  }));
  Paged p{std::move(r), n, {}};
  for (auto& q : fake.requests()) p.queries.push_back(q.query);
  return p;
}

// Raw node attributes for the fake's nodes store, numbered from 0 with names node0, node1 and so
// on.
json nodes(std::size_t n) {
  json a = json::array();
  for (std::size_t i = 0; i < n; ++i) a.push_back(json{{"id", i}, {"name", "node" + std::to_string(i)}});
  return a;
}

// The same nodes as the data of a page.
json node_items(std::size_t n) {
  json a = json::array();
  // Wraps each node as an item with object and attributes members. That is the shape for_each_item
  // accepts; an item with no attributes is unreadable, as the bad bodies in the next test show.
  for (auto& attrs : nodes(n)) a.push_back(json{{"object", "node"}, {"attributes", attrs}});
  return a;
}

// announce is what the fake reports as the node list's page count. The strings "absent" and
// "noPagination", 0 and 1 each lead to a single request, and 3 leads to three. 250 stops at the
// cap of 100 requests, page=1 through page=100, each with per_page=100 and in order.
TEST(PagedLists, PageCountComesFromEveryReplyCappedAtOneHundred) {
  FakePanel fake;
  fake.set("nodes", nodes(100));
  struct Case {
    json announce;
    std::size_t requests;
  } cases[] = {
      {"absent", 1}, {"noPagination", 1}, {0, 1}, {3, 3}, {250, 100}, {1, 1},
  };
  for (auto& k : cases) {
    fake.set("meta", json{{"/api/application/nodes", k.announce}});
    auto p = fetch_nodes(fake);
    ASSERT_TRUE(p.result) << p.result.error();
    ASSERT_EQ(p.queries.size(), k.requests) << k.announce.dump();
    for (std::size_t i = 0; i < p.queries.size(); ++i)
      EXPECT_EQ(p.queries[i], "page=" + std::to_string(i + 1) + "&per_page=100");
  }
  // A full first page announcing nothing more is the whole list.
  fake.set("meta", json{{"/api/application/nodes", "absent"}});
  // 100 nodes fill the first page exactly. With nothing announced, that page is the whole list:
  // 100 elements and no request for page two.
  EXPECT_EQ(fetch_nodes(fake).elements, 100u);

  // Pages come in order; a later reply announcing fewer pages ends the list sooner; an empty page does not.
  fake.set("meta", json::object());
  fake.set("nodes", nodes(7));
  // Trace with page size 3. Page 1 holds 3 items and announces 5 pages, so page 2 follows. Page 2
  // is empty and announces 3; the empty page does not stop the list, so page 3 is requested. Page
  // 3 holds 2 items and announces 2, which page 3 already exceeds, so fetching stops. Elements are
  // 3 + 0 + 2 = 5. The fake's own seven nodes are never served, because these routes answer every
  // page asked for.
  fake.set("routes", json::array({json{{"path", "/api/application/nodes"},
                                       {"query", {{"page", "1"}}},
                                       {"body",
                                        {{"object", "list"},
                                         {"data", node_items(3)},
                                         {"meta", {{"pagination", {{"total_pages", 5}}}}}}}},
                                  json{{"path", "/api/application/nodes"},
                                       {"query", {{"page", "2"}}},
                                       {"body",
                                        {{"object", "list"},
                                         {"data", json::array()},
                                         {"meta", {{"pagination", {{"total_pages", 3}}}}}}}},
                                  json{{"path", "/api/application/nodes"},
                                       {"query", {{"page", "3"}}},
                                       {"body",
                                        {{"object", "list"},
                                         {"data", node_items(2)},
                                         {"meta", {{"pagination", {{"total_pages", 2}}}}}}}}}));
  auto p = fetch_nodes(fake, 3);
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.queries,
            (std::vector<std::string>{"page=1&per_page=3", "page=2&per_page=3", "page=3&per_page=3"}));
  EXPECT_EQ(p.elements, 5u);
}

TEST(PagedLists, AFailedOrUnreadablePageEndsTheList) {
  FakePanel fake;
  fake.set("nodes", nodes(10));
  fake.set("meta", json{{"/api/application/nodes", 3}});
  // Installs a single route for page 2 only, with status 200 unless extra overrides it. Page 1 is
  // still served from the fake's store, which announces 3 pages.
  auto route_page2 = [&](json extra) {
    json r{{"path", "/api/application/nodes"}, {"query", {{"page", "2"}}}, {"status", 200}};
    r.update(extra);
    fake.set("routes", json::array({r}));
  };
  route_page2({{"status", 401}});
  auto p = fetch_nodes(fake);
  ASSERT_FALSE(p.result);
  EXPECT_EQ(p.result.error(), "Clé API refusée par le panel");
  // After the refusal on page 2, page 3 is never requested.
  EXPECT_EQ(p.queries.size(), 2u);

  const char* unreadable = "Réponse illisible : error decoding response body";
  // Each body makes page 2 unreadable: HTML text, missing data, data that is not an array, an item
  // with no attributes, a null meta or pagination, or a total_pages that is negative, fractional,
  // one past the uint32 range, or null.
  json bad_bodies[] = {
      "<html></html>",
      json{{"object", "list"}},                                            // no data
      json{{"data", json::object()}},                                      // data not an array
      json{{"data", json::array({json{{"object", "node"}}})}},             // no attributes
      json{{"data", json::array()}, {"meta", nullptr}},                    // meta null
      json{{"data", json::array()}, {"meta", {{"pagination", nullptr}}}},  // pagination null
      json{{"data", json::array()}, {"meta", {{"pagination", {{"total_pages", -1}}}}}},
      json{{"data", json::array()}, {"meta", {{"pagination", {{"total_pages", 1.5}}}}}},
      json{{"data", json::array()}, {"meta", {{"pagination", {{"total_pages", 4294967296ull}}}}}},
      json{{"data", json::array()}, {"meta", {{"pagination", {{"total_pages", nullptr}}}}}},
  };
  for (auto& body : bad_bodies) {
    // Strings are served as raw text, and everything else is served as a JSON body.
    if (body.is_string())
      route_page2({{"raw", body}});
    else
      route_page2({{"body", body}});
    p = fetch_nodes(fake);
    ASSERT_FALSE(p.result) << body.dump();
    EXPECT_EQ(p.result.error(), unreadable) << body.dump();
  }
  // Members the reader does not know are ignored.
  route_page2({{"body", json{{"data", json::array()},
                             {"meta", {{"pagination", {{"total_pages", 2}}}, {"x", nullptr}}},
                             {"extra", 1}}}});
  EXPECT_TRUE(fetch_nodes(fake).result);
}

}  // namespace
