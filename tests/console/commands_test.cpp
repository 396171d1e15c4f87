// The console's page commands through the dispatcher: arguments, refusals before any session, the channel's
// wire form, and the console window with and without a desktop.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"
#include "console/sessions.h"
#include "i18n/english_ui.h"
#include "peers/fake_daemon.h"
#include "peers/fake_panel.h"
#include "store/data_dir.h"
#include "store/memory_vault.h"
#include "store/panels.h"
#include "store/vault.h"
#include "support/fake_desktop.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vorn {
namespace {

using nlohmann::json;
using test::FakeDaemon;
using test::FakePanel;

// Panel "p1" on a fake panel whose server "abc" has its console on a fake daemon.
struct ConsoleWorld {
  explicit ConsoleWorld(std::shared_ptr<test::TestApp> with = nullptr)
      : app(with ? std::move(with) : std::make_shared<test::TestApp>()) {
    set_data_dir_override(dir.path);
    set_vault(std::make_shared<MemoryVault>());
    json script = FakePanel::default_script();
    script["servers"] = json::array({FakePanel::server("abc", "Survie")});
    script["websocket"] = {{"*", {{"socket", daemon.socket_url()}}}};
    panel.load(script);
    EXPECT_TRUE(save_panels(dir.path, {PanelProfile{"p1", "Forge", panel.base_url(), false}}));
    EXPECT_TRUE(store_key("p1", KeyKind::Client, FakePanel::kClientKey));
    app->manage(sessions);
  }
  ~ConsoleWorld() {
    std::vector<std::uint64_t> open;
    {
      std::lock_guard lk(sessions->mu);
      for (auto& [id, q] : sessions->connections) open.push_back(id);
    }
    for (auto id : open) test::call(app, "console_disconnect", {{"sessionId", id}});
    EXPECT_TRUE(test::wait_until([&] { return empty(); })) << "a session outlived its test";
    set_vault(nullptr);
    set_data_dir_override(std::nullopt);
  }
  bool empty() {
    std::lock_guard lk(sessions->mu);
    return sessions->connections.empty();
  }
  // The messages of channel `id` so far.
  std::vector<json> channel(const std::string& id) {
    std::vector<json> out;
    for (auto& m : app->messages())
      if (m.value("channel", "") == id && m["type"] == "channel") out.push_back(m["message"]);
    return out;
  }

  test::TempDir dir;
  FakeDaemon daemon;
  FakePanel panel;
  std::shared_ptr<test::TestApp> app;
  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
};

TEST(ConsoleCommands, ConnectSendAndDisconnect) {
  ConsoleWorld w;
  auto bad = test::call(w.app, "console_connect", {{"panelId", "p1"}, {"identifier", "abc"}, {"onEvent", 5}});
  EXPECT_EQ(bad.value(),
            "invalid args `onEvent` for command `console_connect`: invalid type: integer `5`, "
            "expected a channel");
  const json channel = {{"__channel", "c1"}};
  EXPECT_EQ(
      test::call(w.app, "console_connect", {{"panelId", "nope"}, {"identifier", "abc"}, {"onEvent", channel}})
          .value(),
      "Panel inconnu");
  EXPECT_EQ(
      test::call(w.app, "console_connect", {{"panelId", "p1"}, {"identifier", "a/b"}, {"onEvent", channel}})
          .value(),
      "Identifiant de serveur invalide");
  auto r =
      test::call(w.app, "console_connect", {{"panelId", "p1"}, {"identifier", "abc"}, {"onEvent", channel}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value(), 1);  // the refused calls used up no id

  ASSERT_TRUE(test::wait_until([&] { return w.channel("c1").size() >= 2; }));
  EXPECT_EQ(w.channel("c1")[1], json({{"event", "connection"}, {"state", "connected"}}));
  // the event keeps its key order on the wire
  bool ordered = false;
  for (auto& m : w.app->messages())
    if (m.value("channel", "") == "c1" && m["index"] == 0)
      ordered = m["message"].dump() == R"({"event":"connection","state":"connecting"})";
  EXPECT_TRUE(ordered);

  EXPECT_TRUE(test::call(w.app, "console_send", {{"sessionId", 1}, {"command", " list "}}).ok);
  ASSERT_TRUE(w.daemon.wait_for([](const json& all) {
    return !all.empty() && test::frames_named(all[0], "send command").size() == 1;
  }));
  EXPECT_EQ(test::call(w.app, "console_send", {{"sessionId", "1"}, {"command", "x"}}).value(),
            "invalid args `sessionId` for command `console_send`: invalid type: string \"1\", expected u64");
  EXPECT_TRUE(test::call(w.app, "console_disconnect", {{"sessionId", 1}}).ok);
  EXPECT_EQ(test::call(w.app, "console_send", {{"sessionId", 1}, {"command", "x"}}).value(),
            "Session de console fermée");
  EXPECT_TRUE(test::call(w.app, "console_disconnect", {{"sessionId", 1}}).ok);
}

// Opens a console on channel "c1" for page `page` and waits until it is connected.
void connect_console(ConsoleWorld& w, const std::string& page) {
  test::AnswerBox box;
  auto inv =
      test::make_call(w.app, "console_connect",
                      {{"panelId", "p1"}, {"identifier", "abc"}, {"onEvent", {{"__channel", "c1"}}}}, box);
  inv.set_caller(page);
  handle_call(std::move(inv));
  auto answer = box.wait();
  ASSERT_TRUE(answer && answer->ok);
  ASSERT_TRUE(test::wait_until([&] { return w.channel("c1").size() >= 2; }));
}

// The output lines the page was sent on channel "c1", cut out of the wire text rather than parsed, since
// there may be many MiB of them (the lines of these tests need no unescaping).
std::vector<std::string> output_lines(ConsoleWorld& w) {
  constexpr std::string_view kStart = R"("message":{"event":"output","line":")";
  std::vector<std::string> out;
  for (const std::string& m : w.app->wire()) {
    auto at = m.find(kStart);
    if (m.find(R"("channel":"c1")") == std::string::npos || at == std::string::npos) continue;
    at += kStart.size();
    out.push_back(m.substr(at, m.size() - at - 3));  // before the closing "}}
  }
  return out;
}

bool page_was_sent(ConsoleWorld& w, std::string_view text) {
  for (const std::string& m : w.app->wire())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

json flood(int count, const std::string& line, int stall_ms = 0) {
  json f = {{"count", count}, {"line", line}};
  if (stall_ms > 0) f["stallMs"] = stall_ms;
  return json::array({json{{"flood", f}}});
}

TEST(ConsoleCommands, APageThatTakesNothingHoldsTheDaemonBack) {
  // The page takes nothing while the daemon floods far more than every buffer on the way holds: the page is
  // sent no more than its channel's budget, and the daemon's sending stalls.
  ConsoleWorld w;
  w.app->hold_receipts();
  ASSERT_NO_FATAL_FAILURE(connect_console(w, "page-1"));
  const std::string line(64 * 1024, 'f');
  constexpr int kLines = 1000;
  w.daemon.send(flood(kLines, line, 1000));
  ASSERT_TRUE(
      w.daemon.wait_for([](const json& all) { return all[0].contains("flood"); }, std::chrono::seconds(120)));
  json record = w.daemon.connections()[0]["flood"];
  EXPECT_TRUE(record["stalled"].get<bool>());
  const int sent = record["sent"].get<int>();
  EXPECT_LT(sent, kLines);
  EXPECT_LE(output_lines(w).size(), Channel::kBudgetBytes / line.size() + 1);

  // Once the page takes, every line the daemon sent comes, in order, before the end of its connection.
  w.app->take_all();
  // (the next connection follows the "reconnecting" that comes after the lines)
  ASSERT_TRUE(w.daemon.wait_for([](const json& all) { return all.size() >= 2; }));
  EXPECT_TRUE(page_was_sent(w, R"("state":"reconnecting")"));
  auto lines = output_lines(w);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(sent));
  for (int i = 0; i < sent; ++i) ASSERT_EQ(lines[i], line + " " + std::to_string(i)) << i;
}

TEST(ConsoleCommands, AnEndWhileWaitingForThePageEndsTheSession) {
  for (bool page_goes : {false, true}) {
    SCOPED_TRACE(page_goes ? "the page goes" : "console_disconnect");
    ConsoleWorld w;
    w.app->hold_receipts();
    ASSERT_NO_FATAL_FAILURE(connect_console(w, "page-1"));
    const std::string line(64 * 1024, 'f');
    w.daemon.send(flood(1000, line));
    // the budget's worth, or nearly: the session then waits for the page
    ASSERT_TRUE(test::wait_until(
        [&] { return output_lines(w).size() >= Channel::kBudgetBytes / (line.size() + 1024); }));
    if (page_goes)
      w.app->close_page("page-1");
    else
      EXPECT_TRUE(test::call(w.app, "console_disconnect", {{"sessionId", 1}}).ok);
    EXPECT_TRUE(test::wait_until([&] { return w.empty(); }));
    EXPECT_TRUE(w.daemon.wait_for([](const json& all) { return !all[0]["open"].get<bool>(); }));
    EXPECT_EQ(page_was_sent(w, R"("state":"closed")"), !page_goes);
  }
}

// Runs console_window and its main-thread part; answers its answer.
test::Answer open_window(test::TestApp& app, const std::shared_ptr<test::TestApp>& handle, json args) {
  test::AnswerBox box;
  handle_call(test::make_call(handle, "console_window", std::move(args), box));
  if (!test::wait_until([&] {
        app.drain_main();
        return box.count() > 0;
      })) {
    ADD_FAILURE() << "console_window did not answer";
    return {};
  }
  return *box.wait();
}

TEST(ConsoleCommands, ConsoleWindow) {
  auto app = std::make_shared<test::DesktopApp>();
  ConsoleWorld w(app);
  auto args = [](std::string panel, std::string id, std::string title) {
    return json{{"panelId", panel}, {"identifier", id}, {"title", title}};
  };
  EXPECT_EQ(open_window(*app, app, args("p/1", "abc", "x")).value(), "Identifiant invalide");
  EXPECT_EQ(open_window(*app, app, args("p1", std::string(65, 'a'), "x")).value(), "Identifiant invalide");
  EXPECT_TRUE(app->desk.windows.empty());

  std::string long_title(100, 'x');
  ASSERT_TRUE(open_window(*app, app, args("p1", "abc", long_title)).ok);
  ASSERT_EQ(app->desk.windows.size(), 1u);
  const WindowConfig& made = app->desk.windows[0];
  EXPECT_EQ(made.label, "console-p1-abc");
  EXPECT_EQ(made.page, "index.html?console=p1/abc");
  EXPECT_EQ(made.title, std::string(80, 'x') + " \u2014 Console Vorn");
  EXPECT_EQ(std::make_pair(made.width, made.height), std::make_pair(960, 600));
  EXPECT_EQ(std::make_pair(made.min_width, made.min_height), std::make_pair(520, 320));

  // the same server again: brought forward, its title kept
  ASSERT_TRUE(open_window(*app, app, args("p1", "abc", "Autre")).ok);
  EXPECT_EQ(app->desk.windows.size(), 1u);
  EXPECT_EQ(app->desk.calls.back(), "forward console-p1-abc");

  ASSERT_TRUE(open_window(*app, app, args("p1", "def", "Sur\tvie\n\u0085é")).ok);
  EXPECT_EQ(app->desk.windows.back().title, "Survieé \u2014 Console Vorn");
  ASSERT_TRUE(open_window(*app, app, args("p1", "ghi", "")).ok);
  EXPECT_EQ(app->desk.windows.back().title, " \u2014 Console Vorn");
  set_english_ui(true);
  ASSERT_TRUE(open_window(*app, app, args("p1", "jkl", "Survie")).ok);
  set_english_ui(false);
  EXPECT_EQ(app->desk.windows.back().title, "Survie \u2014 Vorn console");
}

TEST(ConsoleCommands, ConsoleWindowWithoutADesktop) {
  ConsoleWorld w;
  auto a = open_window(*w.app, w.app, {{"panelId", "p1"}, {"identifier", "abc"}, {"title", "Survie"}});
  EXPECT_EQ(a.value(), "Impossible d'ouvrir la fenêtre : aucune fenêtre dans cet hôte");
}

}  // namespace
}  // namespace vorn
