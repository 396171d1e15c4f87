// The page's two player commands through the dispatcher: query_players' arguments and answers, and
// player_history.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "monitor/players_history.h"
#include "peers/game_server.h"
#include "support/test_app.h"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Builds the dispatcher's text for a bad argument key. For example, args_error("method", "x")
// gives "invalid args `method` for command `query_players`: x".
std::string args_error(const char* key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `query_players`: " + detail;
}

}  // namespace

// Every malformed argument is reported as an args error before any query runs. This covers a
// missing key, wrong types, ports outside 0..65535 (70000 and -1) and an unknown method. Only
// well-formed arguments reach the query's own refusals.
TEST(QueryPlayersCommand, ArgumentsAreReadBeforeAnything) {
  auto app = std::make_shared<test::TestApp>();
  struct Case {
    json args;
    std::string message;
  } cases[] = {
      {json::object(), args_error("targets", "command query_players missing required key targets")},
      {{{"targets", "127.0.0.1"}},
       args_error("targets", "invalid type: string \"127.0.0.1\", expected a sequence")},
      {{{"targets", {{{"port", 1}}}}}, args_error("targets", "missing field `host`")},
      {{{"targets", {{{"host", "h"}}}}}, args_error("targets", "missing field `port`")},
      {{{"targets", {{{"host", "h"}, {"port", 70000}}}}},
       args_error("targets", "invalid value: integer `70000`, expected u16")},
      {{{"targets", {{{"host", "h"}, {"port", -1}}}}},
       args_error("targets", "invalid value: integer `-1`, expected u16")},
      {{{"targets", {{{"host", 5}, {"port", 1}}}}},
       args_error("targets", "invalid type: integer `5`, expected a string")},
      {{{"targets", {json::array({"h"})}}},
       args_error("targets", "invalid length 1, expected struct QueryTarget with 2 elements")},
      {{{"targets", json::array()}, {"method", "console"}},
       args_error("method",
                  "unknown variant `console`, expected one of `a2s`, `mcquery`, `mcslp`, `bedrock`")},
      {{{"targets", json::array()}, {"method", 1}},
       args_error("method", "invalid type: integer `1`, expected enum QueryMethod")},
      // Read, then refused by the query itself.
      {{{"targets", json::array()}}, "Aucune adresse à interroger"},
      {{{"targets", json::array()}, {"method", "a2s"}}, "Aucune adresse à interroger"},
      {{{"targets", {{{"host", "a b"}, {"port", 1}}}}}, "Adresse de serveur invalide"},
  };
  // Every case must fail, and the reply's value carries the message text.
  for (const auto& c : cases) {
    auto r = test::call(app, "query_players", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.value(), c.message) << c.args.dump();
  }
}

TEST(QueryPlayersCommand, AnswersFromTheGameServer) {
  auto app = std::make_shared<test::TestApp>();
  test::GameScript script;
  script.bedrock = 0ms;
  script.online = 3;
  script.max = 8;
  test::GameServer game(script);
  // A target as a pair and as an object with an extra key read alike.
  for (json target : {json::array({"127.0.0.1", game.port()}),
                      json{{"host", "127.0.0.1"}, {"port", game.port()}, {"label", "x"}}}) {
    // Both target forms give the same text, and the extra "label" key does not show in the answer.
    auto r = test::call(app, "query_players", {{"targets", json::array({target})}, {"method", "bedrock"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text,
              R"({"method":"bedrock","host":"127.0.0.1","port":)" + std::to_string(game.port()) +
                  R"(,"players":[],"online":3,"max":8,"namesComplete":false,"serverName":"Vorn test"})");
  }
  // With a method, only the first target is asked: a bad second one is never looked at.
  auto r = test::call(
      app, "query_players",
      {{"targets", {{{"host", "127.0.0.1"}, {"port", game.port()}}, {{"host", "127.0.0.1"}, {"port", 0}}}},
       {"method", "bedrock"}});
  ASSERT_TRUE(r.ok) << r.text;
  // Without one, every method is tried; the pong is the only answer.
  r = test::call(app, "query_players",
                 {{"targets", {{{"host", "127.0.0.1"}, {"port", game.port()}}}}, {"method", nullptr}});
  ASSERT_TRUE(r.ok) << r.text;
  // The answer names the method that got a reply.
  EXPECT_EQ(r.value()["method"], "bedrock");
}

// The two samples are 3600 s apart, so they land in two hourly buckets. Each hour is the timestamp
// floored to 3600: 1'700'000'000 − 800 = 1'699'999'200.
TEST(PlayerHistoryCommand, AnswersTheServersBuckets) {
  auto app = std::make_shared<test::TestApp>();
  auto monitor = std::make_shared<Monitor>();
  app->manage(monitor);
  {
    // The monitor's history is written under players_history_mu, so the lock is held while the
    // samples are recorded.
    std::lock_guard lk(monitor->players_history_mu);
    // The key joins the panel and the server identifier as "p1/a", which is what panelId p1 with
    // identifier a looks up.
    record_player_sample(monitor->players_history, "p1/a", 1'700'000'000, 2, 10);
    record_player_sample(monitor->players_history, "p1/a", 1'700'003'600, 4, 10);
  }
  auto r = test::call(app, "player_history", {{"panelId", "p1"}, {"identifier", "a"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"([{"hour":1699999200,"peak":2,"sum":2,"samples":1,"max":10},)"
                    R"({"hour":1700002800,"peak":4,"sum":4,"samples":1,"max":10}])");
  r = test::call(app, "player_history", {{"panelId", "p1"}, {"identifier", "zz"}});
  // An unknown server answers an empty array, not an error.
  EXPECT_EQ(r.text, "[]");
  r = test::call(app, "player_history", {{"panelId", "p1"}});
  // Without identifier the command fails.
  EXPECT_FALSE(r.ok);
}
