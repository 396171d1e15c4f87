// Player queries end to end against fake game servers on 127.0.0.1: the four exchanges, the checks, and
// the automatic choice with its grace period and deadline (limits shortened so that the tests run fast).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "peers/game_server.h"
#include "players/query.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/settle.h"

using namespace vorn;
using namespace std::chrono_literals;
using test::await_task;
using test::GameScript;
using test::GameServer;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Limits that never run out while a test waits: only those a case shortens end an exchange, so that what
// must come is never cut short by a slow machine.
QueryLimits patient() {
  QueryLimits l;
  l.datagram_wait = l.query_wait = l.ping_limit = l.deadline = l.grace = std::chrono::hours(1);
  return l;
}

std::vector<std::string> names_of(const PlayerQueryResult& r) {
  std::vector<std::string> out;
  for (const auto& p : r.players) out.push_back(p.name);
  return out;
}

QueryTarget at(const GameServer& s) {
  return {"127.0.0.1", s.port()};
}

// A port with nothing behind it: datagrams bounce, connections are refused.
std::uint16_t closed_port() {
  GameServer s;
  return s.port();
}

GameScript everyone(std::chrono::milliseconds delay = 0ms) {
  GameScript s;
  s.a2s = s.mcquery = s.slp = s.bedrock = delay;
  s.online = 2;
  s.max = 16;
  s.players = {"Zed", "Amy"};
  return s;
}

Result<PlayerQueryResult> one(QueryTarget t, QueryMethod m, QueryLimits l = {}) {
  return await_task(query_one(std::move(t), m, l));
}

Result<PlayerQueryResult> automatic(std::vector<QueryTarget> t, QueryLimits l = {}) {
  return await_task(query_auto(std::move(t), {kAllQueryMethods.begin(), kAllQueryMethods.end()}, l));
}

}  // namespace

TEST(QueryOne, EachMethodAgainstAGameServer) {
  GameScript script = everyone();
  script.a2s_info_challenge = true;
  script.a2s_fragments = 3;
  GameServer server(script);

  auto a2s = one(at(server), QueryMethod::A2s, patient());
  ASSERT_TRUE(a2s) << a2s.error();
  EXPECT_EQ(a2s->method, QueryMethod::A2s);
  EXPECT_EQ(a2s->host, "127.0.0.1");
  EXPECT_EQ(a2s->port, server.port());
  EXPECT_EQ(names_of(*a2s), (std::vector<std::string>{"Zed", "Amy"}));
  EXPECT_EQ(a2s->players[1].duration_secs, 121u);
  EXPECT_EQ(a2s->players[1].score, 7);
  EXPECT_EQ(a2s->online, 2u);
  EXPECT_EQ(a2s->max, 16u);
  EXPECT_TRUE(a2s->names_complete);
  EXPECT_EQ(a2s->server_name, "Vorn test");
  // The info request was asked again with the challenge: 29 bytes ending with its 4 bytes.
  auto got = server.received();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0].size(), 25u);
  EXPECT_EQ(got[1].size(), 29u);
  EXPECT_EQ(test::Packet(got[1].end() - 4, got[1].end()), (test::Packet{0x4A, 0x0B, 0x7E, 0x21}));

  auto query = one(at(server), QueryMethod::Mcquery, patient());
  ASSERT_TRUE(query) << query.error();
  EXPECT_EQ(query->method, QueryMethod::Mcquery);
  EXPECT_EQ(names_of(*query), (std::vector<std::string>{"Zed", "Amy"}));
  EXPECT_TRUE(query->names_complete);
  got = server.received();
  auto handshake = got[got.size() - 2], stat = got.back();
  ASSERT_EQ(handshake.size(), 7u);
  ASSERT_EQ(stat.size(), 15u);
  for (int i = 3; i < 7; ++i) {
    EXPECT_LE(handshake[i], 0x0F);
    EXPECT_EQ(handshake[i], stat[i]);  // the same session id in both
  }

  auto ping = one({"127.0.0.1", server.port()}, QueryMethod::Mcslp, patient());
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(ping->method, QueryMethod::Mcslp);
  EXPECT_EQ(ping->server_name, "Vorn test");
  EXPECT_TRUE(ping->names_complete);

  auto bedrock = one(at(server), QueryMethod::Bedrock, patient());
  ASSERT_TRUE(bedrock) << bedrock.error();
  EXPECT_EQ(bedrock->online, 2u);
  EXPECT_TRUE(bedrock->players.empty());
  EXPECT_FALSE(bedrock->names_complete);
  EXPECT_EQ(server.received().back().size(), 33u);
}

TEST(QueryOne, ChecksComeBeforeAnyTraffic) {
  struct Case {
    QueryTarget target;
    const char* message;
  } cases[] = {
      {{" 127.0.0.1", 1}, "Adresse de serveur invalide"},
      {{"", 1}, "Adresse de serveur invalide"},
      {{"[::1]", 1}, "Adresse de serveur invalide"},
      {{std::string(254, 'a'), 1}, "Adresse de serveur invalide"},
      {{"127.0.0.1", 0}, "Port invalide"},
  };
  for (const auto& c : cases)
    for (QueryMethod m : kAllQueryMethods) EXPECT_EQ(one(c.target, m).error(), c.message);
}

TEST(QueryOne, FailuresOfTheExchanges) {
  QueryLimits quick;
  quick.datagram_wait = quick.query_wait = quick.ping_limit = 200ms;
  GameServer silent;  // answers nothing
  EXPECT_EQ(one(at(silent), QueryMethod::A2s, quick).error(), "Pas de réponse");
  EXPECT_EQ(one(at(silent), QueryMethod::Mcquery, quick).error(), "Pas de réponse");
  EXPECT_EQ(one(at(silent), QueryMethod::Bedrock, quick).error(), "Pas de réponse");
  // The ping's connection is accepted, then nothing comes.
  EXPECT_EQ(one(at(silent), QueryMethod::Mcslp, quick).error(), "Pas de réponse");

  // Refusals end the exchange, whatever the waits.
  std::uint16_t port = closed_port();
  EXPECT_EQ(
      one({"127.0.0.1", port}, QueryMethod::Mcslp, patient()).error().rfind("Connexion impossible : ", 0),
      0u);
  EXPECT_EQ(
      one({"127.0.0.1", port}, QueryMethod::Bedrock, patient()).error().rfind("Réception impossible : ", 0),
      0u);
}

TEST(QueryOne, IsBoundedAsAWhole) {
  // Unrelated datagrams keep an A2S exchange waiting for ever; the query still ends at its deadline.
  GameScript script;
  script.a2s = 0ms;
  script.a2s_chatter = true;
  GameServer chatty(script);
  QueryLimits limits = patient();
  limits.deadline = 400ms;
  auto start = SteadyClock::now();
  EXPECT_EQ(one(at(chatty), QueryMethod::A2s, limits).error(), "Pas de réponse");
  EXPECT_GE(SteadyClock::now() - start, 400ms);
}

TEST(QueryOne, HostNamesAreLookedUpAndKeptAsGiven) {
  GameScript script;
  script.bedrock = 0ms;
  script.online = 4;
  GameServer server(script);
  // "localhost" may resolve to ::1 first, where nothing listens; the IPv4 name is certain.
  auto r = one({"127.0.0.1", server.port()}, QueryMethod::Bedrock, patient());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->host, "127.0.0.1");
  auto named = one({"ip6-localhost-not-a-name.invalid", server.port()}, QueryMethod::Bedrock);
  ASSERT_FALSE(named);
  EXPECT_TRUE(named.error().rfind("Résolution de ip6-localhost-not-a-name.invalid impossible : ", 0) == 0 ||
              named.error() == "Pas de réponse")
      << named.error();
}

TEST(QueryAuto, ACompleteListEndsTheSearchAtOnce) {
  GameScript script = everyone();
  script.a2s = script.slp = std::nullopt;  // silent
  script.slp_mute = true;
  GameServer server(script);
  // Neither the grace nor the silent methods' waits could end it before the test gives up.
  auto r = automatic({at(server)}, patient());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, QueryMethod::Mcquery);
  EXPECT_TRUE(r->names_complete);
}

TEST(QueryAuto, AnIncompleteAnswerWaitsOutTheGrace) {
  GameScript script;
  script.bedrock = 0ms;
  script.online = 3;
  GameServer server(script);  // only the pong comes; the others wait for nothing
  QueryLimits limits = patient();
  limits.grace = 300ms;
  auto start = SteadyClock::now();
  auto r = automatic({at(server)}, limits);
  auto took = SteadyClock::now() - start;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, QueryMethod::Bedrock);
  EXPECT_TRUE(r->players.empty());
  EXPECT_FALSE(r->names_complete);
  EXPECT_GE(took, 300ms);

  // When every other method has failed, the pong comes as soon as the last failure, not at the grace's end
  // (the A2S answer, a little after the pong, ends its exchange at once; the silent methods fail after their
  // own short waits; the pong's wait never runs out).
  script.a2s = 100ms;
  script.a2s_broken = true;
  server.set(script);
  limits = patient();
  limits.query_wait = limits.ping_limit = 100ms;
  r = automatic({at(server)}, limits);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, QueryMethod::Bedrock);
}

TEST(QueryAuto, TheBestAnswerWithinTheGraceWins) {
  // A pong first, an incomplete A2S answer a little later: the A2S answer ranks higher.
  GameScript script;
  script.bedrock = 0ms;
  script.a2s = 100ms;
  script.online = 5;
  script.players = {"Only"};
  GameServer server(script);
  // The search ends once the silent methods have failed; the grace never runs out first.
  QueryLimits limits = patient();
  limits.query_wait = limits.ping_limit = 100ms;
  auto r = automatic({at(server)}, limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, QueryMethod::A2s);
  EXPECT_FALSE(r->names_complete);

  // Two addresses with equally good answers: the first to arrive stays. Only their pings answer, each with
  // an incomplete list; the late one is let go once the early one's answer has been taken in.
  GameScript ping;
  ping.slp = 0ms;
  ping.online = 5;
  ping.players = {"Only"};
  GameScript held = ping;
  held.slp_held = true;
  GameServer late(held), early(ping);
  limits = patient();
  limits.datagram_wait = limits.query_wait = 100ms;
  auto both = test::start_task(
      query_auto({at(late), at(early)}, {kAllQueryMethods.begin(), kAllQueryMethods.end()}, limits));
  ASSERT_TRUE(test::wait_until([&] { return early.sent() == 1; }));
  ASSERT_TRUE(test::settle());
  late.release();
  ASSERT_EQ(both.wait_for(test::kPatience), std::future_status::ready);
  r = both.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, QueryMethod::Mcslp);
  EXPECT_EQ(r->port, early.port());
  EXPECT_EQ(late.sent(), 1u);
}

TEST(QueryAuto, NothingAnsweringInTime) {
  // Every method refused at once: the answer comes when the last has failed, long before the deadline.
  auto r = automatic({{"127.0.0.1", closed_port()}}, patient());
  EXPECT_EQ(r.error(), "Aucun protocole de requête n'a répondu");

  // Exchanges that never end are cut at the deadline; the best answer so far is kept.
  GameScript script;
  script.a2s = 0ms;
  script.a2s_chatter = true;
  GameServer chatty(script);
  QueryLimits limits = patient();
  limits.deadline = 500ms;
  auto start = SteadyClock::now();
  r = automatic({at(chatty)}, limits);
  EXPECT_EQ(r.error(), "Aucun protocole de requête n'a répondu");
  EXPECT_GE(SteadyClock::now() - start, 500ms);

  // The deadline, on a clock of the test's own, comes once the pong is in.
  script.bedrock = 0ms;
  script.online = 7;
  chatty.set(script);
  auto clock = std::make_shared<test::ManualClock>();
  limits = patient();
  auto cut = test::start_task(
      query_auto({at(chatty)}, {kAllQueryMethods.begin(), kAllQueryMethods.end()}, limits, clock));
  ASSERT_TRUE(test::wait_until([&] { return chatty.sent() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(cut.wait_for(0s), std::future_status::timeout);
  clock->advance(limits.deadline);
  ASSERT_EQ(cut.wait_for(test::kPatience), std::future_status::ready);
  r = cut.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, QueryMethod::Bedrock);
  EXPECT_EQ(r->online, 7u);
}

TEST(QueryAuto, TargetsAreCheckedFirstAndOnlyEightAsked) {
  EXPECT_EQ(automatic({}).error(), "Aucune adresse à interroger");
  EXPECT_EQ(await_task(query_auto({}, {})).error(), "Aucune adresse à interroger");

  std::vector<std::unique_ptr<GameServer>> servers;
  std::vector<QueryTarget> targets;
  GameScript script;
  script.bedrock = 0ms;
  for (int i = 0; i < 9; ++i) {
    servers.push_back(std::make_unique<GameServer>(script));
    targets.push_back(at(*servers.back()));
  }
  auto bad = targets;
  bad[8].host = "bad host";
  EXPECT_EQ(automatic(bad).error(), "Adresse de serveur invalide");
  bad[8] = {"127.0.0.1", 0};
  EXPECT_EQ(automatic(bad).error(), "Port invalide");
  for (auto& s : servers) EXPECT_TRUE(s->received().empty());

  QueryLimits limits = patient();
  limits.grace = 300ms;
  ASSERT_TRUE(automatic(targets, limits));
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(test::wait_until([&] { return !servers[i]->received().empty(); })) << i;
  EXPECT_TRUE(servers[8]->received().empty());
  EXPECT_EQ(servers[8]->ping_connections(), 0u);
}

TEST(QueryResultJson, KeysInOrderAndNullsWritten) {
  PlayerQueryResult r;
  r.method = QueryMethod::Mcslp;
  r.host = "mc.example.org";
  r.port = 25565;
  r.players = {{"Alex", std::nullopt, std::nullopt}, {"Bo", -3, 61}};
  r.online = 2;
  r.max = 10;
  r.names_complete = true;
  EXPECT_EQ(
      query_result_json(r),
      R"({"method":"mcslp","host":"mc.example.org","port":25565,"players":[{"name":"Alex","score":null,)"
      R"("durationSecs":null},{"name":"Bo","score":-3,"durationSecs":61}],"online":2,"max":10,)"
      R"("namesComplete":true,"serverName":null})");
  for (QueryMethod m : kAllQueryMethods) EXPECT_EQ(query_method_from_name(query_method_name(m)), m);
  EXPECT_FALSE(query_method_from_name("console"));
  EXPECT_FALSE(query_method_from_name("A2S"));
}
