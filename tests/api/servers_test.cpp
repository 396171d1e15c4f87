// The server list with live resources, power signals and the Application API overview, against the fake.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <future>

#include "api/admin_overview.h"
#include "api/power.h"
#include "api/request.h"
#include "api/servers.h"
#include "api_support.h"
#include "support/await.h"
#include "support/settle.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Builds n server entries in the shape of FakePanel::server, with identifiers prefix0, prefix1 and
// so on, and names "Server 0", "Server 1" and so on.
json servers(int n, const std::string& prefix = "s") {
  json a = json::array();
  for (int i = 0; i < n; ++i)
    a.push_back(FakePanel::server(prefix + std::to_string(i), "Server " + std::to_string(i)));
  return a;
}

// Maps each listed identifier to running stats with cpu 12.5, memory 1000 and disk 2000;
// StatesAndFigures expects exactly these figures back.
json running_all(const json& list) {
  json res = json::object();
  for (auto& s : list)
    res[s["identifier"].get<std::string>()] = FakePanel::stats("running", 12.5, 1000, 2000);
  return res;
}

Result<std::vector<ServerSummary>> fetch(FakePanel& fake, bool all = false) {
  // Each call builds a fresh client for the fake. all selects the admin-all scope.
  return await_task(fetch_servers(api_for(fake), all));
}

// 60 servers at 50 per page take two page requests, each including allocations. With all set, the
// fake serves its allServers store and type=admin-all follows the other members in each query.
// requests_ending("/api/client") selects the page requests only and leaves out resources requests.
TEST(ServerList, PagesCarryAllocationsAndTheAllScope) {
  FakePanel fake;
  fake.set("servers", servers(60));
  fake.set("allServers", servers(70, "a"));
  fake.set("resources", running_all(servers(70, "a")));
  auto mine = fetch(fake);
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ(mine->size(), 60u);
  auto pages = fake.requests_ending("/api/client");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "page=1&per_page=50&include=allocations");
  EXPECT_EQ(pages[1].query, "page=2&per_page=50&include=allocations");

  fake.clear_requests();
  auto all = fetch(fake, true);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 70u);
  EXPECT_EQ(all->front().identifier, "a0");
  EXPECT_EQ(all->front().state, "running");
  pages = fake.requests_ending("/api/client");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].query, "page=2&per_page=50&include=allocations&type=admin-all");

  // A refusal on page 2 fails the whole list, page 1 read or not.
  fake.add_route(json{{"path", "/api/client"}, {"query", {{"page", "2"}}}, {"status", 401}});
  auto refused = fetch(fake);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Clé API refusée par le panel");
}

TEST(ServerList, PagesStopAtOneHundred) {
  FakePanel fake;
  fake.set("servers", servers(1));
  // The server list announces 250 pages. Requests stop at 100 while still returning the single
  // server.
  fake.set("meta", json{{"/api/client", 250}});
  auto r = fetch(fake);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fake.requests_ending("/api/client").size(), 100u);
  EXPECT_EQ(r->size(), 1u);
}

TEST(ServerList, WindowOfEightKeepsThePanelsOrder) {
  FakePanel fake;
  json list20 = servers(20);
  fake.set("servers", list20);
  fake.set("resources", running_all(list20));
  // Replies come back in reverse order.
  json delays = json::object();
  // s0 waits 200 ms and s19 waits 10 ms, so the replies arrive in reverse order. The result must
  // still follow the panel's order, so results are placed by position, not by arrival.
  for (int i = 0; i < 20; ++i) delays["s" + std::to_string(i)] = (20 - i) * 10;
  fake.set("resourceDelaysMs", delays);
  auto r = fetch(fake);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*r)[i].identifier, "s" + std::to_string(i));

  // Never more than eight under way, and the ninth starts only once the first has answered.
  fake.clear_requests();
  fake.set("resourceDelaysMs", json::object());
  auto resources_of = [](int i) { return "/api/client/servers/s" + std::to_string(i) + "/resources"; };
  // Every resources request is held by the fake until it is released. start_task runs the fetch in
  // the background and returns a future.
  for (int i = 0; i < 20; ++i) fake.hold(resources_of(i));
  auto listing = start_task(fetch_servers(api_for(fake, FakePanel::kClientKey, kPatience), false));
  ASSERT_TRUE(wait_until([&] { return fake.holding() == 8; }));
  ASSERT_TRUE(settle_beside(8));
  EXPECT_EQ(fake.requests_ending("/resources").size(), 8u);
  // Releasing s1 to s7 while s0 stays held must not start a ninth request. A new request waits for
  // the oldest one under way, not for any free slot.
  for (int i = 1; i < 8; ++i) fake.release(resources_of(i));
  ASSERT_TRUE(settle_beside(1));
  EXPECT_EQ(fake.requests_ending("/resources").size(), 8u);
  EXPECT_EQ(fake.holding(), 1u);
  // Releasing everything lets the remaining twelve requests through.
  fake.release();
  ASSERT_EQ(listing.wait_for(kPatience), std::future_status::ready);
  r = listing.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 20u);
  auto page = fake.requests_ending("/api/client");
  auto res = fake.requests_ending("/resources");
  ASSERT_EQ(res.size(), 20u);
  // Sorted by arrival, so the earliest resources request can be compared with the last page's
  // answer. Resources are fetched only once every page has been read.
  std::sort(res.begin(), res.end(), [](auto& a, auto& b) { return a.arrived < b.arrived; });
  EXPECT_GT(res[0].arrived, page.back().answered);  // no resources before the list is whole
}

// Expected states: s0 is both suspended and installing and reads as suspended. s1 reads as
// installing. s3, with an empty state, and s4, with no state, read as unknown. s5 gets a 500 on
// its resources yet stays in the list as unknown instead of failing it. Zero figures are expected
// for s0, s1 and s5. The limits come from the server entry the fake builds.
TEST(ServerList, StatesAndFigures) {
  FakePanel fake;
  json list = servers(7);
  list[0]["is_suspended"] = true;
  list[0]["is_installing"] = true;
  list[1]["is_installing"] = true;
  fake.set("servers", list);
  json res = running_all(list);
  res["s3"]["current_state"] = "";
  res["s4"].erase("current_state");
  res["s6"] = FakePanel::stats("starting", 1.5, 7, 9);
  fake.set("resources", res);
  fake.add_route(json{{"path", "/api/client/servers/s5/resources"}, {"status", 500}});
  auto r = fetch(fake);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 7u);
  const char* states[] = {"suspended", "installing", "running", "unknown", "unknown", "unknown", "starting"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ((*r)[i].state, states[i]) << i;
  EXPECT_EQ((*r)[2].cpu_absolute, 12.5);
  EXPECT_EQ((*r)[2].memory_bytes, 1000u);
  EXPECT_EQ((*r)[2].disk_bytes, 2000u);
  for (int i : {0, 1, 5}) {
    EXPECT_EQ((*r)[i].cpu_absolute, 0) << i;
    EXPECT_EQ((*r)[i].memory_bytes, 0u) << i;
    EXPECT_EQ((*r)[i].disk_bytes, 0u) << i;
  }
  EXPECT_EQ((*r)[6].memory_bytes, 7u);
  EXPECT_EQ((*r)[2].cpu_limit, 200u);
  EXPECT_EQ((*r)[2].memory_limit_mb, 1024u);
  EXPECT_EQ((*r)[2].disk_limit_mb, 5120u);
  // Suspended and installing servers cost no request.
  EXPECT_TRUE(fake.requests_ending("s0/resources").empty());
  EXPECT_TRUE(fake.requests_ending("s1/resources").empty());
}

// One allocation item. alias defaults to null, and ip_alias is always present in the attributes.
json alloc(const char* ip, int port, bool def, json alias = nullptr) {
  return json{{"object", "allocation"},
              {"attributes", {{"ip", ip}, {"port", port}, {"is_default", def}, {"ip_alias", alias}}}};
}

TEST(ServerList, AllocationsAddressesAndOptionalMembers) {
  FakePanel fake;
  json list = servers(8);
  auto set_allocs = [&](int i, json data) {
    list[i]["relationships"]["allocations"]["data"] = std::move(data);
  };
  set_allocs(0, json::array({alloc("10.0.0.1", 1, false), alloc("10.0.0.2", 2, true),
                             alloc("10.0.0.3", 3, false), alloc("10.0.0.4", 4, true)}));
  set_allocs(1, json::array({alloc("10.0.0.1", 27015, true, "node-a")}));
  set_allocs(2, json::array({alloc("10.0.0.1", 27015, false, ""), alloc("10.0.0.9", 1, false)}));
  set_allocs(3, json::array({alloc("2001:db8::1", 25565, true)}));
  set_allocs(4, json::array());
  list[5].erase("relationships");
  list[6]["relationships"]["allocations"] = nullptr;
  list[6]["description"] = nullptr;
  list[7]["description"] = "  ";
  list[7].erase("node");
  list[7].erase("limits");
  fake.set("servers", list);
  fake.set("resources", running_all(list));
  auto r = fetch(fake);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 8u);
  auto& v = *r;
  std::vector<std::string> hosts;
  for (auto& a : v[0].allocations) hosts.push_back(a.host);
  EXPECT_EQ(hosts, (std::vector<std::string>{"10.0.0.2", "10.0.0.4", "10.0.0.1", "10.0.0.3"}));
  EXPECT_EQ(v[0].address, "10.0.0.2:2");
  EXPECT_EQ(v[1].address, "node-a:27015");
  EXPECT_EQ(v[2].address, "10.0.0.1:27015");  // no default: the first, empty alias ignored
  EXPECT_EQ(v[2].allocations[0].host, "10.0.0.1");
  EXPECT_EQ(v[3].address, "[2001:db8::1]:25565");
  EXPECT_EQ(v[3].allocations[0].host, "2001:db8::1");
  for (int i : {4, 5, 6}) {
    EXPECT_TRUE(v[i].allocations.empty()) << i;
    EXPECT_FALSE(v[i].address) << i;
  }
  EXPECT_FALSE(v[0].description);  // ""
  EXPECT_FALSE(v[6].description);  // null
  EXPECT_EQ(v[7].description, "  ");
  EXPECT_EQ(v[7].node, "");
  EXPECT_EQ(v[0].node, "Node 1");
  EXPECT_EQ(v[7].cpu_limit + v[7].memory_limit_mb + v[7].disk_limit_mb, 0u);
}

// Entries whose identifier fails check_server_identifier are dropped without failing the list, and
// no resources request is sent for them, so only s0's request is logged.
TEST(ServerList, IdentifiersThatCannotGoIntoAPathAreLeftOut) {
  FakePanel fake;
  json list = servers(3);
  list[1]["identifier"] = "../../api/application/users";
  list[2]["identifier"] = "a b";
  fake.set("servers", list);
  fake.set("resources", running_all(list));
  auto r = fetch(fake);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().identifier, "s0");
  EXPECT_EQ(fake.requests_ending("/resources").size(), 1u);
}

TEST(ServerList, UnreadablePagesAndResources) {
  const char* unreadable = "Réponse illisible : error decoding response body";
  // Starts from a valid FakePanel::server entry and applies one change.
  auto page_with = [](const std::function<void(json&)>& change) {
    json s = FakePanel::server("s0", "Server");
    change(s);
    return s;
  };
  // Each change makes the whole list unreadable: a missing identifier or name, a non-string name,
  // a null node or null limits, a negative cpu limit, a non-boolean is_suspended, null
  // relationships, port 70000, an allocation without ip, or a null allocations meta. Null node,
  // limits and relationships fail here, although absent ones are accepted in
  // AllocationsAddressesAndOptionalMembers.
  std::vector<json> bad = {
      page_with([](json& s) { s.erase("identifier"); }),
      page_with([](json& s) { s.erase("name"); }),
      page_with([](json& s) { s["name"] = 5; }),
      page_with([](json& s) { s["node"] = nullptr; }),
      page_with([](json& s) { s["limits"] = nullptr; }),
      page_with([](json& s) { s["limits"]["cpu"] = -1; }),
      page_with([](json& s) { s["is_suspended"] = "no"; }),
      page_with([](json& s) { s["relationships"] = nullptr; }),
      page_with([](json& s) { s["relationships"]["allocations"]["data"][0]["attributes"]["port"] = 70000; }),
      page_with([](json& s) { s["relationships"]["allocations"]["data"][0]["attributes"].erase("ip"); }),
      page_with([](json& s) { s["relationships"]["allocations"]["meta"] = nullptr; }),
  };
  FakePanel fake;
  for (auto& s : bad) {
    fake.set("servers", json::array({s}));
    auto r = fetch(fake);
    ASSERT_FALSE(r) << s.dump();
    EXPECT_EQ(r.error(), unreadable) << s.dump();
  }

  // Called directly, fetch_resources rejects a null state, null resources, a negative memory
  // figure, a fractional disk figure and a string cpu figure.
  json stats_bad[] = {
      json{{"current_state", nullptr}},
      json{{"resources", nullptr}},
      json{{"resources", {{"memory_bytes", -1}}}},
      json{{"resources", {{"disk_bytes", 1.5}}}},
      json{{"resources", {{"cpu_absolute", "1"}}}},
  };
  fake.set("servers", servers(1));
  auto c = api_for(fake);
  for (auto& st : stats_bad) {
    fake.set("resources", json{{"s0", st}});
    auto r = await_task(fetch_resources(c, "s0"));
    ASSERT_FALSE(r) << st.dump();
    EXPECT_EQ(r.error(), unreadable);
  }
  // A body with no attributes member is unreadable as well.
  fake.set(
      "routes",
      json::array({json{{"path", "/api/client/servers/s0/resources"}, {"body", json{{"object", "stats"}}}}}));
  auto r = await_task(fetch_resources(c, "s0"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), unreadable);
  // An absent state and absent figures read as empty and zero.
  fake.set("routes", json::array({json{{"path", "/api/client/servers/s0/resources"},
                                       {"body", json{{"attributes", json::object()}}}}}));
  r = await_task(fetch_resources(c, "s0"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->current_state, "");
  EXPECT_EQ(r->resources.memory_bytes, 0u);
}

// The signal is checked before the identifier: "bad/id" with a bad signal reports the unknown
// action. Only the exact lowercase signals start, stop, restart and kill pass, and a bad
// identifier fails next. Neither failure sends anything. log[2] is the third valid signal,
// restart, sent as POST with a JSON body and the usual key and media type.
TEST(PowerSignals, CheckedThenSentAsJson) {
  FakePanel fake;
  fake.set("servers", servers(1, "1a2b3c4"));
  auto c = api_for(fake);
  for (const char* bad : {"Start", "STOP", " stop", "reboot", ""}) {
    auto r = await_task(send_power_signal(c, "bad/id", bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Action inconnue") << bad;
  }
  auto r = await_task(send_power_signal(c, "abc/def", "kill"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Identifiant de serveur invalide");
  EXPECT_TRUE(fake.requests().empty());

  for (const char* signal : {"start", "stop", "restart", "kill"}) {
    auto ok = await_task(send_power_signal(c, "1a2b3c40", signal));
    EXPECT_TRUE(ok) << signal << " " << ok.error();
  }
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[2].target, "/api/client/servers/1a2b3c40/power");
  EXPECT_EQ(log[2].body, R"({"signal":"restart"})");
  EXPECT_EQ(log[2].header("content-type"), "application/json");
  EXPECT_EQ(log[2].header("authorization"), std::string("Bearer ") + FakePanel::kClientKey);
  EXPECT_EQ(log[2].header("accept"), "application/vnd.pterodactyl.v1+json");

  // Any 2xx is success, whatever its body; a refusal of the panel's own carries its detail.
  fake.set(
      "routes",
      json::array({json{{"path", "/api/client/servers/1a2b3c40/power"},
                        {"status", 200},
                        {"raw", "not json"},
                        {"times", 1}},
                   json{{"path", "/api/client/servers/1a2b3c40/power"},
                        {"status", 409},
                        {"body", json{{"errors", json::array({json{{"detail", "Server is busy."}}})}}}}}));
  EXPECT_TRUE(await_task(send_power_signal(c, "1a2b3c40", "start")));
  r = await_task(send_power_signal(c, "1a2b3c40", "start"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Le panel a répondu 409 Conflict : Server is busy.");
  r = await_task(send_power_signal(c, "unknown", "start"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Ressource introuvable (URL du panel correcte ?)");
}

struct Overview {
  // Outcome of fetch_admin_overview. Any failure of one list fails the whole overview.
  Result<void> result;
  // Names gathered by each list's reader, in the order its pages were read.
  std::vector<std::string> nodes, users, servers;
};

Overview overview(FakePanel& fake) {
  Overview o{Result<void>{}, {}, {}, {}};
  // reader(out) builds a page reader that appends each item's name, or "" when there is none, to
  // out. The closures hold references into o, which stays alive because await_task blocks until
  // the overview has finished.
  auto reader = [](std::vector<std::string>& out) {
    return [&out](const json& data) {
      return for_each_item(data, [&out](const json& a) -> Result<void> {
        out.push_back(a.value("name", ""));
        return {};
      });
    };
  };
  // Only a dropped request ends one that hangs: the client's own time limit is out of reach.
  o.result =
      await_task(fetch_admin_overview(api_for(fake, FakePanel::kAdminKey, std::chrono::hours(1)),
                                      AdminReaders{reader(o.nodes), reader(o.users), reader(o.servers)}));
  return o;
}

// Entries holding only a name, prefix0, prefix1 and so on, for the fake's application stores.
json named(const char* prefix, int n) {
  json a = json::array();
  for (int i = 0; i < n; ++i) a.push_back(json{{"name", prefix + std::to_string(i)}});
  return a;
}

// 150 users at 100 per page need a second page. Only the users list makes two requests, so four
// requests in all, each carrying the admin key.
TEST(AdminOverview, ThreeListsReadTogether) {
  FakePanel fake;
  fake.set("nodes", named("n", 2));
  fake.set("users", named("u", 150));
  fake.set("adminServers", named("s", 1));
  auto o = overview(fake);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.nodes, (std::vector<std::string>{"n0", "n1"}));
  ASSERT_EQ(o.users.size(), 150u);
  EXPECT_EQ(o.users[149], "u149");
  EXPECT_EQ(o.servers, (std::vector<std::string>{"s0"}));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 4u);
  for (auto& r : log) {
    EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + FakePanel::kAdminKey);
    EXPECT_TRUE(r.query == "page=1&per_page=100" ||
                (r.path == "/api/application/users" && r.query == "page=2&per_page=100"))
        << r.target;
  }
}

// Nodes hang and users are refused after 100 ms. With the one-hour client limit, the overview can
// return only by dropping the hung nodes request once the refusal arrives. A 500 on servers after
// 100 ms fails the overview even though nodes and users have already completed. An HTML users page
// gives the unreadable wording.
TEST(AdminOverview, FirstFailureEndsEverything) {
  FakePanel fake;
  fake.set("nodes", named("n", 2));
  fake.set("users", named("u", 2));
  fake.set("adminServers", named("s", 2));
  // Nodes never answer; users are refused: the refusal comes back at once and the nodes request is dropped.
  fake.set("routes",
           json::array({json{{"path", "/api/application/nodes"}, {"hang", true}},
                        json{{"path", "/api/application/users"}, {"status", 403}, {"delayMs", 100}}}));
  auto o = overview(fake);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(), "Clé API refusée par le panel");

  // A failure of the last list still discards the two complete ones.
  fake.set("routes",
           json::array({json{{"path", "/api/application/servers"}, {"status", 500}, {"delayMs", 100}}}));
  o = overview(fake);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(), "Le panel a répondu 500 Internal Server Error");
  fake.set("routes", json::array({json{{"path", "/api/application/users"}, {"raw", "<html></html>"}}}));
  o = overview(fake);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(), "Réponse illisible : error decoding response body");
}

}  // namespace
