// Walking a paged list: the page count of every reply, the cap, the strict page envelope (records as
// objects or as arrays of their values) and the default wording of failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

#include "api/api_support.h"
#include "manage/paging.h"
#include "support/await.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Every request of walk goes to this path; page_route matches it and tells pages apart only by the
// page query.
const std::string kPath = "/api/client/servers/srv1/backups";
// The one message that any body which is not a strict page yields, from malformed JSON to an empty
// 204 reply.
constexpr const char* kUnreadableBody = "Réponse illisible : error decoding response body";

// Outcome of one walk: the result, the n of each element in the order it was read, and the raw
// query string of each request the fake received.
struct Walk {
  Result<void> result;
  std::vector<std::uint64_t> elements;
  std::vector<std::string> queries;
};

// Walks kPath 50 a page; every element is a record {"n": u64} (or [n]).
Walk walk(FakePanel& fake, QueryPairs extra = {}) {
  // Drops the requests the fake logged earlier, so queries holds only this walk's requests.
  fake.clear_requests();
  auto c = api_for(fake);
  Walk w{Result<void>{}, {}, {}};
  w.result = await_task(
      fetch_all_pages(c, client_url(c, "/servers/srv1/backups"), 50, std::move(extra), [&w](JsonIn& in) {
        std::uint64_t n = 0;
        // n is marked true here, and a record lacking it, such as {"m":1}, is refused, so n is
        // required; records written as [n] are read too.
        read_struct(in, "Element", {{"n", true, [&](JsonIn& j) {
                                       // A fraction such as 1.5 is refused, as the refusal table
                                       // shows.
                                       n = j.unsigned_int(std::numeric_limits<std::uint64_t>::max(), "u64");
                                     }}});
        w.elements.push_back(n);
      }));
  for (auto& r : fake.requests()) w.queries.push_back(r.query);
  return w;
}

// A route answering page `page` (0: every page) with the raw text `body`.
json page_route(int page, const std::string& body, int status = 200) {
  // The body is sent raw, so malformed JSON reaches the client as written, and always with a JSON
  // content type, so a refusal comes from the body, not the header.
  json r{{"method", "GET"},
         {"path", kPath},
         {"raw", body},
         {"status", status},
         {"headers", {{"Content-Type", "application/json"}}}};
  // Page 0 leaves the query out, so that route answers any page.
  if (page > 0) r["query"] = {{"page", std::to_string(page)}};
  return r;
}

// Each reply may set the page count anew. The walk asks pages 1, 2, ... until the latest count is
// reached, at least one page and at most 100. In "later page says fewer", page 1 says 5 and page 2
// says 1, so the walk stops after 2 requests.
TEST(PagedWalk, FollowsThePageCountOfEveryReply) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // page 1, 2, ...; the last one also answers every later page
    std::size_t requests;
    std::vector<std::uint64_t> elements;
  } cases[] = {
      {"no meta", {R"({"data":[]})"}, 1, {}},
      {"three pages",
       {R"({"object":"list","data":[{"attributes":{"n":1}}],"meta":{"pagination":{"total_pages":3,"count":50,"links":{}}}})",
        R"({"data":[{"attributes":{"n":2}},{"attributes":{"n":3}}],"meta":{"pagination":{"total_pages":3}}})",
        R"({"data":[{"attributes":{"n":4}}],"meta":{"pagination":{"total_pages":3}}})"},
       3,
       {1, 2, 3, 4}},
      {"count 0", {R"({"data":[{"attributes":{"n":7}}],"meta":{"pagination":{"total_pages":0}}})"}, 1, {7}},
      {"meta without pagination", {R"({"data":[],"meta":{}})"}, 1, {}},
      {"pagination without a count", {R"({"data":[],"meta":{"pagination":{}}})"}, 1, {}},
      {"capped at 100", {R"({"data":[],"meta":{"pagination":{"total_pages":250}}})"}, 100, {}},
      {"largest count", {R"({"data":[],"meta":{"pagination":{"total_pages":4294967295}}})"}, 100, {}},
      {"later page says fewer",
       {R"({"data":[],"meta":{"pagination":{"total_pages":5}}})",
        R"({"data":[],"meta":{"pagination":{"total_pages":1}}})"},
       2,
       {}},
      {"empty page does not end the walk",
       {R"({"data":[],"meta":{"pagination":{"total_pages":2}}})",
        R"({"data":[{"attributes":{"n":9}}],"meta":{"pagination":{"total_pages":2}}})"},
       2,
       {9}},
      {"records as arrays", {R"([[[{"n":1}],{"attributes":[2]}],[[2]]])", R"([[[[3]]]])"}, 2, {1, 2, 3}},
      {"page array without meta", {R"([[], {"pagination": {"total_pages": 1}}])"}, 1, {}},
      {"unlisted keys skipped, even twice", {R"({"data":[],"x":1,"x":[2],"meta":{"y":null}})"}, 1, {}},
      {"white space after the value", {"{\"data\":[]}\n\t "}, 1, {}},
  };
  for (const Case& c : cases) {
    FakePanel fake;
    for (std::size_t i = 0; i < c.pages.size(); ++i)
      fake.add_route(page_route(i + 1 == c.pages.size() ? 0 : static_cast<int>(i + 1), c.pages[i]));
    Walk w = walk(fake);
    ASSERT_TRUE(w.result) << c.name << ": " << w.result.error();
    EXPECT_EQ(w.queries.size(), c.requests) << c.name;
    EXPECT_EQ(w.elements, c.elements) << c.name;
    // Pages are asked in order from 1, with none skipped or repeated.
    for (std::size_t i = 0; i < w.queries.size(); ++i)
      EXPECT_EQ(w.queries[i], "page=" + std::to_string(i + 1) + "&per_page=50") << c.name;
  }
}

// Page 2 raises the count from 2 to 4, and the walk goes on to page 4 instead of stopping at 2.
TEST(PagedWalk, LaterPageCanLengthenTheWalk) {
  FakePanel fake;
  fake.add_route(page_route(1, R"({"data":[],"meta":{"pagination":{"total_pages":2}}})"));
  fake.add_route(page_route(2, R"({"data":[],"meta":{"pagination":{"total_pages":4}}})"));
  fake.add_route(page_route(0, R"({"data":[],"meta":{"pagination":{"total_pages":4}}})"));
  Walk w = walk(fake);
  ASSERT_TRUE(w.result) << w.result.error();
  EXPECT_EQ(w.queries.size(), 4u);
}

// All of these fail the walk: nulls where an object or a count is due; counts that are negative,
// fractional, strings or above 4294967295; a missing or non-array data; records without attributes
// or n; repeated keys; trailing text; and non-JSON.
TEST(PagedWalk, RefusesWhatIsNotAStrictPage) {
  const char* bodies[] = {
      R"({"data":[],"meta":null})",
      R"({"data":[],"meta":{"pagination":null}})",
      R"({"data":[],"meta":{"pagination":{"total_pages":null}}})",
      R"({"data":[],"meta":{"pagination":{"total_pages":-1}}})",
      R"({"data":[],"meta":{"pagination":{"total_pages":2.5}}})",
      R"({"data":[],"meta":{"pagination":{"total_pages":4294967296}}})",
      R"({"data":[],"meta":{"pagination":{"total_pages":"2"}}})",
      R"({"meta":{"pagination":{"total_pages":1}}})",
      R"({"data":{}})",
      R"({"data":null})",
      R"({"data":[{"n":1}]})",
      R"({"data":[{"attributes":null}]})",
      R"({"data":[{"attributes":{"m":1}}]})",
      R"({"data":[{"attributes":{"n":1.5}}]})",
      R"({"data":[],"data":[]})",
      R"({"data":[{"attributes":{"n":1},"attributes":{"n":2}}]})",
      R"({"data":[],"meta":{"pagination":{"total_pages":1,"total_pages":1}}})",
      R"([[], {}, 1])",
      R"([])",
      R"([[[{"n":1},2]]])",
      R"({"data":[]} x)",
      R"({"data":[]}{"data":[]})",
      "",
      "<html>502</html>",
      R"("data")",
  };
  // A single catch-all route would answer any further page, so the one-request check shows the
  // walk stops at the first unreadable reply.
  for (const char* body : bodies) {
    FakePanel fake;
    fake.add_route(page_route(0, body));
    Walk w = walk(fake);
    ASSERT_FALSE(w.result) << body;
    EXPECT_EQ(w.result.error(), kUnreadableBody) << body;
    EXPECT_EQ(w.queries.size(), 1u) << body;
  }
  // An empty 204 is no page either.
  FakePanel fake;
  // Without raw or body, the 204 carries nothing.
  fake.add_route(json{{"method", "GET"}, {"path", kPath}, {"status", 204}});
  Walk w = walk(fake);
  ASSERT_FALSE(w.result);
  EXPECT_EQ(w.result.error(), kUnreadableBody);
}

// Page 1 reads fine and promises 3 pages; page 2 fails with the case's status. The walk ends there
// with that status's own wording, and only the 500 message carries the panel's detail.
TEST(PagedWalk, FailuresKeepTheDefaultWordingAndDropEverything) {
  struct Case {
    int status;
    std::string body;
    const char* message;
  } cases[] = {
      {401, json{{"errors", json::array({json{{"detail", "no"}}})}}.dump(), "Clé API refusée par le panel"},
      {403, "", "Clé API refusée par le panel"},
      {404, "", "Ressource introuvable (URL du panel correcte ?)"},
      {429, "", "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant"},
      {500, json{{"errors", json::array({json{{"code", "E"}, {"status", "500"}, {"detail", "x"}}})}}.dump(),
       "Le panel a répondu 500 Internal Server Error : x"},
  };
  for (const Case& c : cases) {
    FakePanel fake;
    fake.add_route(
        page_route(1, R"({"data":[{"attributes":{"n":1}}],"meta":{"pagination":{"total_pages":3}}})"));
    fake.add_route(page_route(2, c.body, c.status));
    Walk w = walk(fake);
    ASSERT_FALSE(w.result) << c.status;
    EXPECT_EQ(w.result.error(), c.message) << c.status;
    // Page 3 is never asked.
    EXPECT_EQ(w.queries.size(), 2u) << c.status;
  }

  // Nothing listens: the connection failure is worded, and the URL stays out of it.
  FakePanel fake;
  ApiClient c = api_for(fake);
  // The path is added to the base URL so the check below can see whether the URL leaks into the
  // message.
  c.base_url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/secret-path";
  auto r = await_task(
      fetch_all_pages(c, client_url(c, "/servers/srv1/backups"), 50, {}, [](JsonIn& in) { in.skip(); }));
  ASSERT_FALSE(r);
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(r.error().rfind("Connexion impossible : ", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("secret-path"), std::string::npos) << r.error();
}

// Extra pairs come after page and per_page on each request, form-encoded: a space becomes +, and
// /, &, = and non-ASCII bytes are percent-escaped, so & and = inside a value cannot start a new
// pair.
TEST(PagedWalk, FurtherQueryPairsFollowThePageAndAreFormEncoded) {
  FakePanel fake;
  fake.add_route(page_route(0, R"({"data":[],"meta":{"pagination":{"total_pages":2}}})"));
  Walk w = walk(fake, {{"include", "a b/c"}, {"sort", "é&x=1"}});
  ASSERT_TRUE(w.result) << w.result.error();
  ASSERT_EQ(w.queries.size(), 2u);
  EXPECT_EQ(w.queries[0], "page=1&per_page=50&include=a+b%2Fc&sort=%C3%A9%26x%3D1");
  EXPECT_EQ(w.queries[1], "page=2&per_page=50&include=a+b%2Fc&sort=%C3%A9%26x%3D1");
}

}  // namespace
