// What the monitor does with alert notices: the log, the automations, the desktop and the webhooks.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "monitor/alerts.h"
#include "peers/webhook_receiver.h"
#include "store/memory_vault.h"
#include "store/vault.h"
#include "support/manual_clock.h"
#include "support/settle.h"

using namespace vorn;

namespace {

// Records the desktop notices the monitor asks for.
struct Recorder : MonitorEffects {
  std::vector<std::string> shown;
  void notify(std::string title, std::string body) override { shown.push_back(title + " | " + body); }
  void changed() override {}
};

AlertNotice notice(const Rule& rule, std::string id, bool resolved) {
  AlertNotice n;
  n.rule = rule;
  n.panel_id = "p1";
  n.identifier = id;
  n.server_name = "Srv " + id;
  n.at = 1'700'000'000;
  n.resolved = resolved;
  n.value = 95;
  return n;
}

TEST(AlertDispatch, EveryChannelOfEveryNotice) {
  auto vault = std::make_shared<MemoryVault>();
  set_vault(vault);
  test::WebhookReceiver receiver;
  ASSERT_TRUE(store_key("w1", KeyKind::Webhook, receiver.url("/hook")));

  Monitor m;
  m.clock = std::make_shared<test::ManualClock>(1'700'000'100);
  m.settings.muted = {"p1/b"};
  http::ClientOptions o;
  o.timeout = test::kPatience;
  m.alerts->client.emplace(o);
  AlertBook book;
  book.webhooks = {Webhook{"w1", "Hook", WebhookKind::Http, ""}};
  Rule rule;
  rule.id = "r1";
  rule.name = " CPU ";
  rule.threshold = 90;
  rule.all_servers = true;
  rule.webhooks = {"w1", "w1", "gone"};
  book.rules = {rule};
  install_alert_book(*m.alerts, book);
  auto recorder = std::make_shared<Recorder>();
  m.effects = recorder;
  std::vector<std::string> started;
  m.alerts->start_automations = [&](const std::string& rule_id, const AlertContext& c) {
    started.push_back(rule_id + " " + c.identifier + " " + c.alert_message);
  };

  dispatch_alerts(m, "p1", "Forge", book.webhooks,
                  {notice(rule, "a", false), notice(rule, "b", false), notice(rule, "a", true)});

  ASSERT_EQ(m.event_log.entries.size(), 3u);
  EXPECT_EQ(m.event_log.entries[0].kind, EventKind::Alert);
  EXPECT_EQ(m.event_log.entries[0].detail, "CPU · CPU à 95 % (seuil 90 %)");
  EXPECT_EQ(m.event_log.entries[0].panel_name, "Forge");
  EXPECT_EQ(m.event_log.entries[2].kind, EventKind::Resolved);
  // A muted server is logged and starts its automations, without a desktop notice; a return to normal
  // starts nothing.
  EXPECT_EQ(started,
            (std::vector<std::string>{"r1 a CPU à 95 % (seuil 90 %)", "r1 b CPU à 95 % (seuil 90 %)"}));
  EXPECT_EQ(recorder->shown,
            (std::vector<std::string>{"🔔 CPU — Srv a | CPU à 95 % (seuil 90 %) · Forge",
                                      "✅ CPU — Srv a | Retour à la normale · CPU à 95 % · Forge"}));
  // One delivery per notice, the webhook named twice sent once, the unknown id passed over.
  ASSERT_TRUE(receiver.wait_for(3));
  ASSERT_TRUE(test::settle());
  EXPECT_EQ(receiver.requests().size(), 3u);
  set_vault(nullptr);
}

TEST(AlertDispatch, JoinsAndLeavesByPanelInTheTraysOrder) {
  Monitor m;
  m.clock = std::make_shared<test::ManualClock>(1'700'000'100);
  Rule join;
  join.id = "j";
  join.name = "Arrivées";
  join.metric = Metric::Join;
  join.all_servers = true;
  join.desktop = true;
  AlertBook book;
  book.rules = {join};
  install_alert_book(*m.alerts, book);
  ServerSummary s;
  s.identifier = "a";
  s.name = "Survie";
  m.snapshots["p1"] = PanelSnapshot{"Forge", {s}, m.clock->mono_now()};
  // The tray lists panels by name: "atelier" (p2) before "Forge" (p1), whatever their ids.
  m.snapshots["p2"] = PanelSnapshot{"atelier", {s}, m.clock->mono_now()};
  auto recorder = std::make_shared<Recorder>();
  m.effects = recorder;
  std::vector<std::string> markup;
  m.alerts->start_automations = [&](const std::string&, const AlertContext& c) {
    markup.push_back(c.alert_markup);
  };
  player_change_alerts(m,
                       {ServerPlayerDelta{"p1", "a", PlayerDelta{{"Alice", "Bob"}, {}, 2, 0, 7}},
                        ServerPlayerDelta{"p1", "gone", PlayerDelta{{}, {}, 1, 0, 1}},
                        ServerPlayerDelta{"p2", "a", PlayerDelta{{"*Zed*"}, {}, 1, 0, 1}}},
                       1'700'000'000);
  EXPECT_EQ(recorder->shown,
            (std::vector<std::string>{"🔔 Arrivées — Survie | *Zed* a rejoint (1 connecté) · atelier",
                                      "🔔 Arrivées — Survie | Alice, Bob ont rejoint (7 connectés) · Forge"}));
  ASSERT_EQ(m.event_log.entries.size(), 2u);
  EXPECT_EQ(m.event_log.entries[0].at, 1'700'000'000u);
  // The automations it starts get the text for Discord too, the player's name in it as literal text.
  EXPECT_EQ(markup, (std::vector<std::string>{R"(\*Zed\* a rejoint (1 connecté))",
                                              "Alice, Bob ont rejoint (7 connectés)"}));
}

}  // namespace
