// Console sessions end to end against the fake panel and the fake daemon: the events the page receives,
// what the daemon receives, reconnection with the back-off recorded, and the ends of a session.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

#include "api/api_support.h"
#include "console/session.h"
#include "console/sessions.h"
#include "console_support.h"
#include "support/await.h"

namespace vorn {
namespace {

using nlohmann::json;
using test::FakeDaemon;
using test::FakePanel;
using test::frames_named;
using test::PageEvents;

using Trail = std::vector<std::string>;
using namespace std::chrono_literals;

json daemon_script(json extra = json::object()) {
  json s{{"tokens", {"tok-1", "tok-2", "tok-3", "tok-4"}}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

// A fake panel, a fake daemon, a registry and a page, and the session opened on them.
struct Console {
  explicit Console(json daemon = daemon_script(), bool tls = false)
      : daemon(tls, std::move(daemon)), panel(false, test::panel_script(this->daemon.socket_url())) {
    if (tls) quick.timing.ca_pem = this->daemon.ca_pem();
  }
  ~Console() {
    if (id) close_console(*sessions, id);
    // the session task ends before the page, the timing and the peers go
    EXPECT_TRUE(test::wait_until([&] { return page.released(); })) << "the session outlived its test";
  }
  void open() {
    auto r =
        test::await_task(open_console(sessions, test::api_for(panel), "abc", page.emitter(), quick.timing));
    ASSERT_TRUE(r) << r.error();
    id = *r;
  }
  bool registry_empty() {
    std::lock_guard lk(sessions->mu);
    return sessions->connections.empty();
  }
  bool wait_ended() {
    return test::wait_until([&] { return registry_empty() && page.released(); });
  }
  json connection(std::size_t i) { return daemon.connections().at(i); }
  bool daemon_got(std::size_t conn, const std::string& event, std::size_t count = 1) {
    return daemon.wait_for(
        [&](const json& all) { return all.size() > conn && frames_named(all[conn], event).size() >= count; });
  }

  FakeDaemon daemon;
  FakePanel panel;
  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  PageEvents page;
  test::QuickTiming quick;
  std::uint64_t id = 0;
};

TEST(ConsoleSession, ConnectsAuthenticatesAndRelays) {
  Console c(
      daemon_script({{"logs", {"old line"}},
                     {"stats",
                      {R"({"state":"running","cpu_absolute":1.5,"memory_bytes":7,"network":{"rx_bytes":3}})",
                       R"({"memory_bytes":null})", R"({"memory_bytes":1.5})", R"({"memory_bytes":-2})",
                       R"({"disk_bytes":1,"disk_bytes":2})", R"({"uptime":90000})"}},
                     {"afterAuth",
                      {{{"frame", {{"event", "status"}, {"args", {"running"}}}}},
                       {{"raw", "not json"}},
                       {{"binary", "\x01\x02"}},
                       {{"frame", {{"event", "console output"}, {"args", {42}}}}}}}}));
  c.open();
  EXPECT_EQ(c.id, 1u);
  ASSERT_TRUE(c.page.wait([](auto& evs) {
    return std::count_if(evs.begin(), evs.end(), [](auto& e) { return e["event"] == "stats"; }) >= 2;
  }));
  auto texts = c.page.texts();
  EXPECT_EQ(texts[0], R"({"event":"connection","state":"connecting"})");
  EXPECT_EQ(texts[1], R"({"event":"connection","state":"connected"})");
  std::vector<std::string> kinds;
  for (auto& e : c.page.events()) kinds.push_back(e["event"]);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "stats"), 2);  // the four bad payloads are dropped
  EXPECT_NE(
      std::find(
          texts.begin(), texts.end(),
          R"({"event":"stats","state":"running","cpuAbsolute":1.5,"memoryBytes":7,"memoryLimitBytes":0,)"
          R"("diskBytes":0,"networkRxBytes":3,"networkTxBytes":0,"uptimeMs":0})"),
      texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"event":"status","state":"running"})"), texts.end());
  auto lines = c.page.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "old line"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), ""), lines.end());

  // the handshake: the panel's origin, no user agent, the token only in the "auth" frame
  json conn = c.connection(0);
  EXPECT_EQ(conn["origin"], c.panel.base_url());
  EXPECT_TRUE(conn["userAgent"].is_null());
  EXPECT_EQ(conn["target"], "/api/servers/abc/ws");
  auto frames = conn["frames"];
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0], json({{"args", {"tok-1"}}, {"event", "auth"}}));
  EXPECT_EQ(frames[1], json({{"args", {nullptr}}, {"event", "send logs"}}));
  EXPECT_EQ(frames[2], json({{"args", {nullptr}}, {"event", "send stats"}}));
}

TEST(ConsoleSession, LinesTypedBeforeAuthWaitForItThenGoInOrder) {
  // the daemon confirms the token only once the lines are typed
  Console c(daemon_script({{"auth", "silent"}, {"echo", true}}));
  c.open();
  ASSERT_TRUE(c.daemon_got(0, "auth"));
  ASSERT_TRUE(send_console_line(*c.sessions, c.id, "first"));
  ASSERT_TRUE(send_console_line(*c.sessions, c.id, R"(say "two" \ ok)"));
  c.daemon.send(json::array({{{"frame", {{"event", "auth success"}}}}}));
  ASSERT_TRUE(c.daemon_got(0, "send command", 2));
  std::vector<std::string> order;
  json conn = c.connection(0);
  for (auto& f : conn["frames"]) order.push_back(f["event"]);
  EXPECT_EQ(order,
            (std::vector<std::string>{"auth", "send logs", "send stats", "send command", "send command"}));
  auto commands = frames_named(c.connection(0), "send command");
  EXPECT_EQ(commands[0]["args"][0], "first");
  EXPECT_EQ(commands[1]["args"][0], R"(say "two" \ ok)");
}

TEST(ConsoleSession, RefusedEverywhereGivesUpAfterEightAttempts) {
  Console c(daemon_script({{"upgrade", "refuse"}}));
  c.open();
  ASSERT_TRUE(c.wait_ended());
  Trail trail = c.page.connection_trail();
  ASSERT_EQ(trail.size(), 9u);
  EXPECT_EQ(trail.front(), "connecting");
  for (std::size_t i = 1; i < 8; ++i)
    EXPECT_EQ(trail[i].rfind("reconnecting: Connexion impossible : ", 0), 0u) << i;
  EXPECT_EQ(trail.back().rfind("closed: Connexion impossible : ", 0), 0u);
  EXPECT_EQ(c.quick.backoffs(), (std::vector<long>{1000, 2000, 4000, 8000, 15000, 15000, 15000}));
  EXPECT_EQ(c.daemon.connection_count(), 8u);
  // every attempt after the first asks for fresh credentials
  EXPECT_EQ(c.panel.requests_ending("/websocket").size(), 8u);
  EXPECT_EQ(send_console_line(*c.sessions, c.id, "list").error(), kSessionClosed);
}

TEST(ConsoleSession, AnAuthenticatedDropRetriesAfterOneSecond) {
  // first connection: authenticated, then dropped; later ones are refused
  Console c(daemon_script({{"connections", {{{"afterAuth", {{{"drop", true}}}}}, {{"upgrade", "refuse"}}}}}));
  c.open();
  ASSERT_TRUE(c.wait_ended());
  Trail trail = c.page.connection_trail();
  ASSERT_EQ(trail.size(), 10u);
  EXPECT_EQ(trail[1], "connected");
  EXPECT_EQ(trail[2], "reconnecting: Connexion fermée par le serveur");
  // the count restarts at 1: seven more failures, 1 s first
  EXPECT_EQ(c.quick.backoffs(), (std::vector<long>{1000, 2000, 4000, 8000, 15000, 15000, 15000}));
}

TEST(ConsoleSession, EndsOfARunAndTheirMessages) {
  struct Case {
    const char* name;
    json script;
    std::string detail;  // of the first "reconnecting", or its beginning
    // Cut short where the daemon never answers.
    std::chrono::milliseconds connect_limit = test::kPatience, auth_limit = test::kPatience;
    // Steps the daemon runs once the client has asked for the logs and statistics, that is once it has
    // nothing more to write. A reset that meets one of the client's writes is taken by that write, and
    // the read then only sees the end of the stream.
    json once_set_up = nullptr;
  };
  const Case cases[] = {
      {"token expired", {{"afterAuth", {{{"frame", {{"event", "token expired"}}}}}}}, "jeton expiré"},
      {"bad token", {{"tokens", {"other"}}}, "jeton refusé : signature is invalid"},
      {"close frame", {{"afterAuth", {{{"close", true}}}}}, "Connexion fermée par le serveur"},
      {"reset", json::object(), "Connexion interrompue : ", test::kPatience, test::kPatience,
       json::array({json{{"reset", true}}})},
      {"silent after auth", {{"auth", "silent"}}, "Délai de connexion dépassé", test::kPatience, 400ms},
      {"daemon error for auth", {{"auth", "daemonError"}}, "jeton refusé : jwt: token is not valid"},
      {"stalled handshake", {{"upgrade", "stall"}}, "Délai de connexion dépassé", 400ms},
      {"refused upgrade", {{"upgrade", "refuse"}}, "Connexion impossible : "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Console c(daemon_script(k.script));
    c.quick.timing.connect_limit = k.connect_limit;
    c.quick.timing.auth_limit = k.auth_limit;
    c.open();
    if (!k.once_set_up.is_null()) {
      ASSERT_TRUE(c.daemon_got(0, "send stats"));
      c.daemon.send(k.once_set_up);
    }
    ASSERT_TRUE(c.page.wait_state("reconnecting"));
    Trail trail = c.page.connection_trail();
    auto it =
        std::find_if(trail.begin(), trail.end(), [](auto& t) { return t.rfind("reconnecting", 0) == 0; });
    EXPECT_EQ(it->rfind("reconnecting: " + k.detail, 0), 0u) << *it;
  }
}

TEST(ConsoleSession, ARenewedTokenIsNotAnnouncedAgain) {
  Console c(daemon_script({{"afterAuth", {{{"frame", {{"event", "token expiring"}}}}}}}));
  c.open();
  ASSERT_TRUE(c.daemon_got(0, "auth", 2));
  auto auths = frames_named(c.connection(0), "auth");
  EXPECT_EQ(auths[0]["args"][0], "tok-1");
  EXPECT_EQ(auths[1]["args"][0], "tok-2");
  c.daemon.send(json::array({{{"frame", {{"event", "console output"}, {"args", {"after renewal"}}}}}}));
  ASSERT_TRUE(c.page.wait([](auto& evs) { return !evs.empty() && evs.back()["event"] == "output"; }));
  EXPECT_EQ(c.page.connection_trail(), (Trail{"connecting", "connected"}));
  EXPECT_EQ(frames_named(c.connection(0), "send logs").size(), 1u);
  EXPECT_EQ(frames_named(c.connection(0), "send stats").size(), 1u);
}

TEST(ConsoleSession, CloseWhileRunningAndWhileWaiting) {
  {
    Console c;
    c.open();
    ASSERT_TRUE(c.page.wait_state("connected"));
    close_console(*c.sessions, c.id);
    ASSERT_TRUE(c.wait_ended());
    EXPECT_EQ(c.page.connection_trail(), (Trail{"connecting", "connected", "closed"}));
    EXPECT_TRUE(c.daemon.wait_for([](const json& all) { return !all[0]["open"].get<bool>(); }));
  }
  {
    Console c(daemon_script({{"upgrade", "refuse"}}));
    c.quick.wait_ms = 60'000;  // a back-off that would outlast the test
    c.open();
    ASSERT_TRUE(c.page.wait_state("reconnecting"));
    // a line typed during the wait is dropped, not sent later
    ASSERT_TRUE(send_console_line(*c.sessions, c.id, "lost"));
    close_console(*c.sessions, c.id);
    ASSERT_TRUE(c.wait_ended());
    Trail trail = c.page.connection_trail();
    ASSERT_EQ(trail.size(), 3u);
    EXPECT_EQ(trail.back(), "closed");
    EXPECT_EQ(c.daemon.connection_count(), 1u);
  }
}

TEST(ConsoleSession, LinesDuringBackoffAreDropped) {
  Console c(daemon_script({{"connections", {{{"upgrade", "refuse"}}, {{"upgrade", "accept"}}}}}));
  // typed once "reconnecting" was shown, before the next attempt (the session is the registry's first)
  std::atomic<bool> typed{false};
  c.quick.on_backoff = [&] { typed = send_console_line(*c.sessions, 1, "lost").ok(); };
  c.open();
  ASSERT_TRUE(c.page.wait_state("connected"));
  EXPECT_TRUE(typed);
  ASSERT_TRUE(send_console_line(*c.sessions, c.id, "kept"));
  ASSERT_TRUE(c.daemon_got(1, "send command"));
  auto commands = frames_named(c.connection(1), "send command");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]["args"][0], "kept");
}

TEST(ConsoleSession, APageThatWentAwayEndsTheSession) {
  Console c(daemon_script({{"afterAuth", {{{"frame", {{"event", "console output"}, {"args", {"x"}}}}}}}}));
  c.page.gone_after(2);  // "connecting" and "connected" arrive, the output line does not
  c.open();
  ASSERT_TRUE(c.wait_ended());
  EXPECT_EQ(c.page.connection_trail(), (Trail{"connecting", "connected"}));
  EXPECT_EQ(c.daemon.connection_count(), 1u);
  c.id = 0;
}

TEST(ConsoleSession, NoPongEndsTheConnection) {
  // the daemon confirms at once and then reads nothing, so no ping is answered
  Console c(daemon_script({{"read", false}, {"greet", {{{"frame", {{"event", "auth success"}}}}}}}));
  c.quick.timing.ping_every = std::chrono::milliseconds(50);
  c.quick.timing.pong_limit = std::chrono::milliseconds(300);
  c.open();
  ASSERT_TRUE(c.page.wait_state("reconnecting"));
  // (the confirmation may be read before the limit runs out or not: either way no pong ends the connection)
  Trail trail = c.page.connection_trail();
  auto it = std::find_if(trail.begin(), trail.end(), [](auto& t) { return t.rfind("reconnecting", 0) == 0; });
  EXPECT_EQ(*it, "reconnecting: Connexion interrompue : ping timeout");
}

TEST(ConsoleSession, AWriteTheDaemonNeverTakesEndsTheConnection) {
  // The daemon confirms at once and then reads nothing; the lines typed meanwhile fill every buffer on the
  // way, so that a write waits for good.
  Console c(daemon_script({{"read", false}, {"greet", {{{"frame", {{"event", "auth success"}}}}}}}));
  c.quick.timing.write_limit = std::chrono::milliseconds(300);
  c.open();
  ASSERT_TRUE(c.page.wait_state("connected"));
  const std::string line(2000, 'w');
  for (int batch = 0; batch < 100 && PageEvents::connection_count(c.page.events(), "reconnecting") == 0;
       ++batch)
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(send_console_line(*c.sessions, c.id, line));
  ASSERT_TRUE(c.page.wait_state("reconnecting"));
  Trail trail = c.page.connection_trail();
  EXPECT_EQ(trail[2], "reconnecting: Connexion interrompue : The socket was closed due to a timeout");
  // and the usual reconnection follows
  ASSERT_TRUE(c.page.wait_state("connected", 2));
  // Later attempts are refused, so that the session ends by itself with whatever is still queued.
  c.daemon.set("upgrade", "refuse");
  c.daemon.send(json::array({json{{"reset", true}}}));
  EXPECT_TRUE(c.page.wait_state("closed"));
}

TEST(ConsoleSession, WhatTheLoopHasNotTakenYetIsBoundedInBytes) {
  // The run is held up in a write the daemon never takes, while the daemon sends large frames as fast as
  // they are read: reading stops once a few MiB wait, and the daemon's sending stalls.
  Console c(daemon_script({{"read", false}, {"greet", {{{"frame", {{"event", "auth success"}}}}}}}));
  c.quick.timing.write_limit = std::chrono::hours(1);
  c.open();
  ASSERT_TRUE(c.page.wait_state("connected"));
  c.daemon.set("upgrade", "refuse");
  // Several times what the socket buffers on the way take.
  const std::string line(2000, 'w');
  for (int i = 0; i < 8000; ++i) ASSERT_TRUE(send_console_line(*c.sessions, c.id, line));
  constexpr int kFrames = 200;  // of 1 MiB each, far more than the run may hold
  c.daemon.send(json::array(
      {json{{"flood", {{"count", kFrames}, {"line", std::string(1 << 20, 'f')}, {"stallMs", 1000}}}}}));
  bool flood_over = c.daemon.wait_for(
      [](const json& all) { return !all.empty() && all[0].contains("flood"); }, std::chrono::seconds(120));
  // Later attempts are refused, so that the session ends by itself with whatever is still queued.
  c.daemon.send(json::array({json{{"reset", true}}}));
  EXPECT_TRUE(c.page.wait_state("closed"));
  ASSERT_TRUE(flood_over);
  json flood = c.connection(0)["flood"];
  EXPECT_TRUE(flood["stalled"].get<bool>());
  EXPECT_LT(flood["sent"].get<int>(), kFrames / 2);
}

TEST(ConsoleSession, APageThatFallsBehindIsNotTheDaemonsSilence) {
  // Held back by its page past the daemon's time limits, a run goes on: the daemon answered, its answer
  // waits for the page. Once the page takes, everything comes. (The limits are short, yet far longer than
  // anything takes here, so that only the hold can exceed them.)
  struct Case {
    const char* name;
    bool hold_from_start;  // the daemon's "auth success" waits for the page
    int flood;             // lines of 8 KiB that the daemon sends once connected, past what is read ahead
  };
  const Case cases[] = {{"the answer to auth", true, 0}, {"the pongs", false, 300}};
  const auto limit = std::chrono::seconds(2);
  const std::string line(8 * 1024, 'f');
  std::vector<std::unique_ptr<Console>> consoles;
  for (const Case& k : cases) {
    auto& c = *consoles.emplace_back(std::make_unique<Console>());
    c.quick.timing.auth_limit = limit;
    c.quick.timing.ping_every = std::chrono::milliseconds(50);
    c.quick.timing.pong_limit = limit;
    if (k.hold_from_start) c.page.hold();
    c.open();
    if (!k.hold_from_start) {
      ASSERT_TRUE(c.page.wait_state("connected"));
      c.page.hold();
      c.daemon.send(json::array({json{{"flood", {{"count", k.flood}, {"line", line}}}}}));
    }
  }
  // each run, still held back, looks again once its limits have passed
  const auto past = std::chrono::steady_clock::now() + limit + std::chrono::milliseconds(500);
  for (auto& c : consoles) ASSERT_TRUE(c->page.asked_after(past));
  for (std::size_t i = 0; i < consoles.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Console& c = *consoles[i];
    c.page.take();
    ASSERT_TRUE(c.page.wait([&](auto& evs) {
      return PageEvents::connection_count(evs, "connected") == 1 &&
             std::count_if(evs.begin(), evs.end(), [](auto& e) { return e["event"] == "output"; }) ==
                 cases[i].flood;
    }));
    EXPECT_EQ(c.page.connection_trail(), (Trail{"connecting", "connected"}));
    auto lines = c.page.lines();
    for (int n = 0; n < cases[i].flood; ++n) ASSERT_EQ(lines[n], line + " " + std::to_string(n));
  }
}

TEST(ConsoleSession, OverTls) {
  Console c(daemon_script(), true);
  c.open();
  ASSERT_TRUE(c.page.wait_state("connected"));
  close_console(*c.sessions, c.id);
  ASSERT_TRUE(c.wait_ended());

  // the system's roots do not know the test CA
  Console untrusted(daemon_script(), true);
  untrusted.quick.timing.ca_pem.clear();
  untrusted.open();
  ASSERT_TRUE(untrusted.page.wait_state("reconnecting"));
  Trail trail = untrusted.page.connection_trail();
  EXPECT_EQ(trail[1].rfind("reconnecting: Connexion impossible : certificate verify failed", 0), 0u)
      << trail[1];
}

TEST(ConsoleSession, FailuresBeforeTheTaskRegisterNothing) {
  Console c;
  c.panel.add_route(json{{"path", "/api/client/servers/abc/websocket"}, {"status", 403}, {"times", 1}});
  auto refused = test::await_task(
      open_console(c.sessions, test::api_for(c.panel), "abc", c.page.emitter(), c.quick.timing));
  EXPECT_EQ(refused.error(), "Clé API refusée par le panel");
  EXPECT_TRUE(c.registry_empty());
  // no id was used up
  c.open();
  EXPECT_EQ(c.id, 1u);
}

}  // namespace
}  // namespace vorn
