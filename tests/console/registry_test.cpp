// The session registry and its queues, the back-off, the origin and the daemon credentials.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "api/api_support.h"
#include "api/websocket.h"
#include "console/queue.h"
#include "console/session.h"
#include "console/sessions.h"
#include "support/await.h"

namespace vorn {
namespace {

using nlohmann::json;
using test::FakePanel;

// A registry with one open session whose queue the test reads.
struct OneSession {
  // Registers the shared queue under id 1, the id the tests address, with the counter set to 1
  // alongside it.
  OneSession() {
    sessions.counter = 1;
    sessions.connections.emplace(1, queue);
  }
  // Pops until try_pop yields nothing. A Close command is written as "<close>" so its place among
  // the lines can be compared. Whether the queue has ended is passed back through `ended` when
  // asked.
  std::vector<std::string> drain(bool* ended = nullptr) {
    std::vector<std::string> out;
    bool end = false;
    while (auto c = queue->try_pop(end))
      out.push_back(c->kind == SessionCommand::Kind::Close ? "<close>" : c->line);
    if (ended) *ended = end;
    return out;
  }
  Sessions sessions;
  std::shared_ptr<ConsoleQueue> queue = std::make_shared<ConsoleQueue>();
};

// "é" takes two bytes, so 2000 of them (4000 bytes) are accepted and 2001 (4002 bytes) are
// refused. Whitespace at both ends is trimmed, including the ideographic and no-break spaces. An
// embedded CR or LF is refused. A blank line is accepted but queues nothing.
TEST(ConsoleSend, Table) {
  std::string letters2000, letters2001;
  for (int i = 0; i < 2000; ++i) letters2000 += "é";  // two bytes each
  letters2001 = letters2000 + "é";
  struct Case {
    std::uint64_t id;
    std::string command;
    std::string error;   // empty: accepted
    std::string queued;  // empty: nothing queued
  };
  const Case cases[] = {
      {1, "  say hi \n", "", "say hi"},
      {1, "\u3000list\u00a0", "", "list"},
      {1, letters2000, "", letters2000},
      {1, letters2001, kCommandInvalid, ""},
      {1, "say\nhi", kCommandInvalid, ""},
      {1, "say\rhi", kCommandInvalid, ""},
      {1, "   ", "", ""},
      {9, " \n ", "", ""},  // empty: the session is not even looked up
      {9, "list", kSessionClosed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 20));
    OneSession s;
    auto r = send_console_line(s.sessions, c.id, c.command);
    // An accepted send compares as an empty error, so one column covers both outcomes.
    EXPECT_EQ(r ? "" : r.error(), c.error);
    auto queued = s.drain();
    EXPECT_EQ(queued, c.queued.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.queued});
  }
}

// Close is queued after the lines already sent and ends the queue. Later sends to the same id
// report kSessionClosed.
TEST(ConsoleDisconnect, CloseComesLastAndTheQueueEnds) {
  OneSession s;
  ASSERT_TRUE(send_console_line(s.sessions, 1, "a"));
  ASSERT_TRUE(send_console_line(s.sessions, 1, "b"));
  close_console(s.sessions, 1);
  close_console(s.sessions, 1);  // twice, and for unknown ids: nothing
  close_console(s.sessions, 42);
  bool ended = false;
  EXPECT_EQ(s.drain(&ended), (std::vector<std::string>{"a", "b", "<close>"}));
  EXPECT_TRUE(ended);
  EXPECT_EQ(send_console_line(s.sessions, 1, "c").error(), kSessionClosed);
}

// Once the receiver is closed, push returns false, and send_console_line reports kSessionClosed
// even though id 1 is still registered.
TEST(ConsoleQueue, PushFailsOnceTheReaderIsGone) {
  ConsoleQueue q;
  EXPECT_TRUE(q.push(SessionCommand::command("x")));
  q.close_receiver();
  EXPECT_FALSE(q.push(SessionCommand::command("y")));
  OneSession s;
  s.queue->close_receiver();
  EXPECT_EQ(send_console_line(s.sessions, 1, "list").error(), kSessionClosed);
}

// Attempts 0 and 1 both wait 1000 ms, and each later attempt doubles the wait: 2000, 4000, 8000.
// The next doubling, 16000, would pass the cap, so from n = 5 on every wait is 15000.
TEST(Backoff, DoublesFromOneSecondUpToFifteen) {
  std::vector<long> got;
  for (std::uint32_t n = 0; n <= 12; ++n) got.push_back(backoff_delay(n).count());
  EXPECT_EQ(got, (std::vector<long>{1000, 1000, 2000, 4000, 8000, 15000, 15000, 15000, 15000, 15000, 15000,
                                    15000, 15000}));
}

// The host is lowercased; path, trailing slash and default ports (443 for https, 80 for http) are
// dropped. Other ports and IPv6 brackets are kept. A URL without a host gives the string "null",
// while unparseable text gives no value.
TEST(UrlOrigin, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://panel.example.com", "https://panel.example.com"},
      {"https://panel.example.com:443/", "https://panel.example.com"},
      {"https://Panel.Example.com:8443/sub/path/", "https://panel.example.com:8443"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"mailto:x@example.com", "null"},
  };
  for (auto [url, origin] : cases) EXPECT_EQ(url_origin(url).value(), origin) << url;
  EXPECT_FALSE(url_origin("not a url"));
}

TEST(WebsocketCredentials, ReadsCheckedReplies) {
  FakePanel fake;
  json script = FakePanel::default_script();
  script["servers"] = json::array({FakePanel::server("abc", "Survie")});
  // Installs a single route answering the websocket endpoint for "abc" with `body`, reloads the
  // panel and waits for websocket_credentials.
  auto reply = [&](json body) {
    script["routes"] = json::array(
        {json{{"method", "GET"}, {"path", "/api/client/servers/abc/websocket"}, {"body", std::move(body)}}});
    fake.load(script);
    return test::await_task(websocket_credentials(test::api_for(fake), "abc"));
  };
  auto ok =
      reply(json{{"data", {{"token", "t"}, {"socket", "WSS://node:8080/api/servers/abc/ws"}, {"x", 1}}}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->token, "t");
  EXPECT_EQ(ok->socket, "WSS://node:8080/api/servers/abc/ws");

  // Only ws or wss addresses pass. An http(s) address, a bare host and an empty string all get the
  // same message.
  for (const char* socket : {"https://node/ws", "http://node/ws", "node.example.com", ""})
    EXPECT_EQ(reply(json{{"data", {{"token", "t"}, {"socket", socket}}}}).error(),
              "Adresse WebSocket invalide renvoyée par le panel")
        << socket;
  auto missing = reply(json{{"data", {{"token", "t"}}}});
  // rfind(prefix, 0) == 0 checks that the error begins with the fixed prefix, followed by the
  // parser's detail.
  EXPECT_EQ(missing.error().rfind("Réponse illisible : ", 0), 0u) << missing.error();
  EXPECT_EQ(
      reply(json{{"data", {{"token", 5}, {"socket", "ws://n"}}}}).error().rfind("Réponse illisible : ", 0),
      0u);

  // With no routes loaded, the empty request log shows that ids containing a slash, a space or
  // nothing are refused before any request is made.
  script["routes"] = json::array();
  fake.load(script);
  fake.clear_requests();
  for (const char* bad : {"ab/c", "a b", ""})
    EXPECT_EQ(test::await_task(websocket_credentials(test::api_for(fake), bad)).error(),
              "Identifiant de serveur invalide");
  EXPECT_TRUE(fake.requests().empty());
  // A key the panel refuses yields the panel's refusal message, not an unreadable-reply error.
  EXPECT_EQ(test::await_task(websocket_credentials(test::api_for(fake, "ptlc_wrong"), "abc")).error(),
            "Clé API refusée par le panel");
}

}  // namespace
}  // namespace vorn
