// The automation runner and the schedule tick, with the clock in the test's hands.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "automations/runner.h"
#include "monitor/monitor.h"
#include "peers/fake_panel.h"
#include "store/data_dir.h"
#include "store/memory_vault.h"
#include "store/panels.h"
#include "store/vault.h"
#include "support/manual_clock.h"
#include "support/settle.h"
#include "support/temp_dir.h"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// 2023-11-13 was a Monday; 08:30 UTC that day.
constexpr std::uint64_t kMonday0830 = 1'699'864'200;

// Builds the text that the tests compare: the state is "run" while running, otherwise "done" or
// "fail" by ok, then "@<step>" when a step index is set. For example, a run stopped at step index
// 2 gives "fail@2 <message> (manuel)". until_ended counts finished runs by looking for " done" and
// " fail" in these strings.
std::string text(const RunStatus& s) {
  std::string out = s.running ? "run" : (s.ok ? "done" : "fail");
  out += s.step ? "@" + std::to_string(*s.step) : "";
  return out + " " + s.message + " (" + s.reason + ")";
}

class RunnerTest : public ::testing::Test {
 protected:
  // Each test gets its own data directory and in-memory vault. The monitor and the runner share
  // one manual clock that starts at kMonday0830, so no step ever waits on real time. Both effects
  // record strings under mu_, but only the status effect signals cv_, so waiters wake on status
  // changes and not on notices.
  void SetUp() override {
    set_data_dir_override(dir_.path);
    vault_ = std::make_shared<MemoryVault>();
    set_vault(vault_);
    clock_ = std::make_shared<test::ManualClock>(kMonday0830);
    monitor_ = std::make_shared<Monitor>();
    monitor_->clock = clock_;
    runner_ = std::make_shared<Runner>();
    runner_->clock = clock_;
    runner_->monitor = monitor_;
    runner_->effects.status = [this](std::string_view id, const RunStatus& s) {
      std::lock_guard lk(mu_);
      statuses_.push_back(std::string(id) + " " + text(s));
      cv_.notify_all();
    };
    runner_->effects.notify = [this](std::string_view title, std::string_view body) {
      std::lock_guard lk(mu_);
      notices_.push_back(std::string(title) + " | " + std::string(body));
    };
  }
  void TearDown() override {
    // Sleepers are released before the overrides are cleared, so a run still asleep on the manual
    // clock can finish without the data directory and vault disappearing under it.
    clock_->cancel_sleepers();
    set_data_dir_override(std::nullopt);
    set_vault(nullptr);
  }

  // Automations live inside the runner, so this adds one by taking a snapshot, appending to it and
  // replacing the whole list. Automations added earlier stay in the list.
  void add(Automation a) {
    auto list = automations_snapshot(*runner_);
    list.push_back(std::move(a));
    replace_automations(*runner_, std::move(list));
  }
  // The name is padded with spaces around the id so that tests can see notices and titles trim it,
  // as in "⚙ a".
  static Automation automation(std::string id, std::vector<Step> steps, Trigger trigger = ManualTrigger{}) {
    Automation a;
    a.id = id;
    a.name = " " + id + " ";
    a.trigger = std::move(trigger);
    a.steps = std::move(steps);
    return a;
  }
  // Waits (bounded) until the run reports its end, and answers every status so far.
  std::vector<std::string> until_ended(std::size_t runs = 1) {
    // Waits up to test::kPatience for at least `runs` ended statuses, counted over every status
    // recorded since SetUp. That is why a test's second run passes 2. On timeout it still returns
    // the statuses seen so far, and EXPECT_TRUE records the failure.
    std::unique_lock lk(mu_);
    bool ok = cv_.wait_for(lk, test::kPatience, [&] {
      std::size_t ended = 0;
      for (auto& s : statuses_)
        if (s.find(" done") != std::string::npos || s.find(" fail") != std::string::npos) ++ended;
      return ended >= runs;
    });
    EXPECT_TRUE(ok) << "the run did not end";
    return statuses_;
  }
  std::vector<std::string> notices() {
    std::lock_guard lk(mu_);
    return notices_;
  }
  // Stores one profile "p1" that points at the fake panel's base URL, with has_admin false, and
  // puts its client key in the vault under "p1".
  void register_panel(const test::FakePanel& fake) {
    ASSERT_TRUE(save_panels(dir_.path, {PanelProfile{"p1", "Forge", fake.base_url(), false}}));
    ASSERT_TRUE(store_key("p1", KeyKind::Client, test::FakePanel::kClientKey));
  }

  test::TempDir dir_;
  std::shared_ptr<MemoryVault> vault_;
  std::shared_ptr<test::ManualClock> clock_;
  std::shared_ptr<Monitor> monitor_;
  std::shared_ptr<Runner> runner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> statuses_;
  std::vector<std::string> notices_;
};

TEST_F(RunnerTest, ASuccessfulRunReportsEachStepThenItsEnd) {
  // WaitStep{2} is let through by two one-second advances, and each advance is made only after the
  // run is seen sleeping on the clock.
  add(automation("a", {NotifyStep{"{server} : {alert}"}, WaitStep{2}, NotifyStep{" fini "}}));
  ASSERT_TRUE(start_run(runner_, "a", kReasonManual));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(1s);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(1s);
  auto st = until_ended();
  // Step index 0 is reported twice before indices 1 and 2. The end status carries no step, and its
  // message counts steps from 1 ("étape 3" is index 2).
  EXPECT_EQ(st, (std::vector<std::string>{"a run@0 étape 1 (manuel)", "a run@0 étape 1 (manuel)",
                                          "a run@1 étape 2 (manuel)", "a run@2 étape 3 (manuel)",
                                          "a done terminée (manuel)"}));
  // Placeholders without an alert are empty, and the text trimmed; no notice after a success.
  EXPECT_EQ(notices(), (std::vector<std::string>{"⚙ a | :", "⚙ a | fini"}));
  // The cancel flag of a run is removed once the run ends, so no entry is left behind after a
  // success.
  EXPECT_TRUE(runner_->cancel_flags.empty());
  // A run logs exactly one Automation event. A manual run has no alert context, so the panel and
  // server fields stay empty.
  auto events = monitor_->event_log.entries;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::Automation);
  EXPECT_EQ(events[0].detail, "a · terminée");
  EXPECT_EQ(events[0].panel_id, "");
  EXPECT_EQ(events[0].server_name, "");
}

TEST_F(RunnerTest, StopDuringAWaitAndConcurrentStarts) {
  // The WaitStep of 3600 seconds keeps the run parked at step index 2 long enough for the stop to
  // land there.
  Automation a = automation("nuit", {NotifyStep{"x"}, NotifyStep{"y"}, WaitStep{3600}, NotifyStep{"z"}});
  a.enabled = false;  // a manual start ignores it
  add(a);
  ASSERT_TRUE(start_run(runner_, "nuit", kReasonManual));
  // A second start of an id that is already running is refused with an error, and the first run
  // goes on.
  auto again = start_run(runner_, "nuit", kReasonManual);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "« nuit » est déjà en cours");
  EXPECT_EQ(start_run(runner_, "other", kReasonManual).error(), "Automatisation introuvable");
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // While the run is alive, each stop_run answers true, even a repeated one. After the run ends,
  // stop_run answers false.
  EXPECT_TRUE(stop_run(*runner_, "nuit"));
  EXPECT_TRUE(stop_run(*runner_, "nuit"));
  // The stop is seen only when the sleep returns, so one second is advanced to wake the sleeping
  // run. It then fails at index 2, and unlike a success, a failure also sends a notice.
  clock_->advance(1s);
  auto st = until_ended();
  EXPECT_EQ(st.back(), "nuit fail@2 échec à l'étape 3 : arrêtée (manuel)");
  EXPECT_EQ(notices().back(), "⚙ nuit | échec à l'étape 3 : arrêtée");
  EXPECT_FALSE(stop_run(*runner_, "nuit"));
  // Once ended, it starts again.
  ASSERT_TRUE(start_run(runner_, "nuit", kReasonManual));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  stop_run(*runner_, "nuit");
  clock_->advance(1s);
  until_ended(2);
}

TEST_F(RunnerTest, TargetsOfAManualRunAndOfAnAlert) {
  // The CommandStep has an empty target, so it takes the alert's panel and server. A manual start
  // has no alert context, so the step fails at once.
  add(automation("a", {CommandStep{{}, "say {server}"}}, AlertTrigger{"r1"}));
  ASSERT_TRUE(start_run(runner_, "a", kReasonManual));
  EXPECT_EQ(until_ended().back(),
            "a fail@0 échec à l'étape 1 : pas de serveur d'alerte (lancement manuel) (manuel)");

  test::FakePanel fake;
  fake.add_route(json{{"method", "POST"}, {"path", "/api/client/servers/abc/command"}, {"status", 204}});
  register_panel(fake);
  // The context fields are read here as panel "p1", server "abc", server name "Survie", then the
  // alert text and its Discord-escaped form. {server} becomes "Survie" in the command text, while
  // the request goes to the path of "abc".
  ASSERT_TRUE(start_run(runner_, "a", kReasonAlert,
                        AlertContext{"p1", "abc", "Survie", "Arrêt inattendu", "Arrêt inattendu"}));
  EXPECT_EQ(until_ended(2).back(), "a done terminée (alerte)");
  auto reqs = fake.requests_ending("/command");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(json::parse(reqs[0].body), (json{{"command", "say Survie"}}));
  EXPECT_EQ(reqs[0].header("authorization"), std::string("Bearer ") + test::FakePanel::kClientKey);
  // The log names the server by its identifier when the monitor has no snapshot of it.
  EXPECT_EQ(monitor_->event_log.entries.back().server_name, "abc");
  EXPECT_EQ(monitor_->event_log.entries.back().panel_id, "p1");
}

TEST_F(RunnerTest, CommandAndPowerFailures) {
  test::FakePanel fake;
  // Two statuses are routed: 502 on "abc" becomes a "server stopped" failure and 404 on "nop"
  // becomes "server not found". Automation "e" names the unknown panel "p9" and fails before any
  // request.
  fake.add_route(json{{"method", "POST"}, {"path", "/api/client/servers/abc/command"}, {"status", 502}});
  fake.add_route(json{{"method", "POST"}, {"path", "/api/client/servers/nop/command"}, {"status", 404}});
  register_panel(fake);
  add(automation("c", {CommandStep{{"p1", "abc"}, "list"}}));
  add(automation("d", {CommandStep{{"p1", "nop"}, "list"}}));
  add(automation("e", {CommandStep{{"p9", "abc"}, "list"}}));
  add(automation("f", {PowerStep{{"p1", "abc"}, PowerSignal::Restart}}));
  fake.set("servers", json::array({test::FakePanel::server("abc", "Survie")}));
  ASSERT_TRUE(start_run(runner_, "c", kReasonManual));
  EXPECT_EQ(until_ended(1).back(),
            "c fail@0 échec à l'étape 1 : Le serveur est arrêté : la commande n'a pas été reçue (manuel)");
  ASSERT_TRUE(start_run(runner_, "d", kReasonManual));
  EXPECT_EQ(until_ended(2).back(), "d fail@0 échec à l'étape 1 : Serveur introuvable (manuel)");
  ASSERT_TRUE(start_run(runner_, "e", kReasonManual));
  EXPECT_EQ(until_ended(3).back(), "e fail@0 échec à l'étape 1 : Panel inconnu (manuel)");
  ASSERT_TRUE(start_run(runner_, "f", kReasonManual));
  EXPECT_EQ(until_ended(4).back(), "f done terminée (manuel)");
  // No /power route is added, yet the restart succeeds and exactly one power request reaches the
  // fake panel.
  EXPECT_EQ(fake.requests_ending("/power").size(), 1u);
  // The power step was announced to the monitor first.
  std::lock_guard lk(monitor_->transitions_mu);
  // A pending action is recorded under the key "panel/server" ("p1/abc"), and it is read under the
  // monitor's transitions_mu.
  EXPECT_TRUE(monitor_->transitions.pending_actions.count("p1/abc"));
}

TEST_F(RunnerTest, WaitForPollsEveryFiveSecondsUntilItsLimit) {
  test::FakePanel fake;
  fake.set("resources", json{{"abc", test::FakePanel::stats("starting")}});
  register_panel(fake);
  // The limit is 10 seconds and the state stays "starting", so each of the ten loop turns releases
  // one one-second sleep until the limit is spent.
  add(automation("w", {WaitForStep{{"p1", "abc"}, WaitForState::Running, 10}}));
  ASSERT_TRUE(start_run(runner_, "w", kReasonManual));
  for (int slept = 0; slept < 10; ++slept) {
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    clock_->advance(1s);
  }
  EXPECT_EQ(until_ended().back(),
            "w fail@0 échec à l'étape 1 : le serveur n'a pas démarré après 10 s (manuel)");
  EXPECT_EQ(fake.requests_ending("/resources").size(), 3u);  // after 0, 5 and 10 seconds of sleep

  // Once the fake reports "running", the first poll succeeds and the run ends without any clock
  // advance.
  fake.set("resources", json{{"abc", test::FakePanel::stats("running")}});
  ASSERT_TRUE(start_run(runner_, "w", kReasonManual));
  EXPECT_EQ(until_ended(2).back(), "w done terminée (manuel)");
}

TEST_F(RunnerTest, WebhookStepWithoutItsWebhook) {
  // "w1" is in no alert book, so the step fails when it looks up the webhook.
  add(automation("h", {WebhookStep{"w1", "x"}}));
  ASSERT_TRUE(start_run(runner_, "h", kReasonManual));
  EXPECT_EQ(until_ended().back(), "h fail@0 échec à l'étape 1 : webhook introuvable (manuel)");
  // With the monitor gone, the same step fails earlier with "surveillance indisponible", so the
  // webhook lookup goes through the monitor.
  runner_->monitor.reset();
  ASSERT_TRUE(start_run(runner_, "h", kReasonManual));
  EXPECT_EQ(until_ended(2).back(), "h fail@0 échec à l'étape 1 : surveillance indisponible (manuel)");
}

TEST_F(RunnerTest, AlertsStartOnlyTheEnabledAutomationsOfTheirRule) {
  Automation on = automation("on", {NotifyStep{"{alert} sur {server}"}}, AlertTrigger{"r1"});
  Automation off = on;
  off.id = "off";
  off.enabled = false;
  Automation other = on;
  other.id = "other";
  other.trigger = AlertTrigger{"r2"};
  add(on);
  add(off);
  add(other);
  // Only "on" starts: "off" is disabled, and "other" listens to rule "r2". The notice fills
  // {alert} with the fourth context field and {server} with the third.
  start_alert_automations(runner_, "r1",
                          AlertContext{"p1", "abc", "Survie", "Arrêt inattendu", "Arrêt inattendu"});
  EXPECT_EQ(until_ended().back(), "on done terminée (alerte)");
  EXPECT_EQ(notices(), (std::vector<std::string>{"⚙ on | Arrêt inattendu sur Survie"}));
}

// A webhook step's message may carry the alert's server and text: on Discord those are text, not markup.
TEST(AutomationEvent, PlaceholdersFromOutsideAreNoDiscordMarkup) {
  AlertContext c{"p1", "abc", "**Survie**", "[x](https://e.invalid) a rejoint (1 connecté)",
                 "\\[x\\]\\(https\\:\\/\\/e\\.invalid\\) a rejoint (1 connecté)"};
  // The title is trimmed and prefixed with "⚙ ". text keeps the plain alert fields, while
  // discord_text is built from the escaped copy (the fifth field) and the escaped server name.
  WebhookEvent e = automation_event(" Relance ", "{server} : {alert}", c, 7);
  EXPECT_EQ(e.title, "⚙ Relance");
  EXPECT_EQ(e.text, "**Survie** : [x](https://e.invalid) a rejoint (1 connecté)");
  EXPECT_EQ(e.discord_text,
            "\\*\\*Survie\\*\\* : \\[x\\]\\(https\\:\\/\\/e\\.invalid\\) a rejoint (1 connecté)");
  // Without an alert there is nothing from outside, and the user's own text is left as typed.
  EXPECT_FALSE(automation_event("R", "**gras**", std::nullopt, 7).discord_text);
}

TEST_F(RunnerTest, RepliesAndOffsets) {
  add(automation("a", {NotifyStep{"x"}}));
  // Before any run the status map is empty. The reply keeps the stored name untrimmed (" a ") and
  // writes the trigger and steps with a "kind" tag.
  EXPECT_EQ(automations_reply(automations_snapshot(*runner_), statuses_snapshot(*runner_)),
            R"({"automations":[{"id":"a","name":" a ","enabled":true,"trigger":{"kind":"manual"},)"
            R"("steps":[{"kind":"notify","message":"x"}]}],"status":{}})");
  ASSERT_TRUE(start_run(runner_, "a", kReasonManual));
  until_ended();
  std::string reply = automations_reply({}, statuses_snapshot(*runner_));
  // "at" is the clock's unix time when the run ended. The clock never moved, so it is kMonday0830
  // (1699864200), and "step" is null after the end.
  EXPECT_EQ(reply,
            R"({"automations":[],"status":{"a":{"at":1699864200,"running":false,"ok":true,"step":null,)"
            R"("message":"terminée","reason":"manuel"}}})");
  // The offset is clamped to the range -840 to 840 minutes: 900 gives 840, -1000 gives -840, and
  // 120 is kept as it is.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{900, 840}, {-1000, -840}, {120, 120}}) {
    set_local_offset(*runner_, in);
    EXPECT_EQ(runner_->local_offset_minutes.load(), out);
  }
}

TEST(ScheduleTick, LocalMinutes) {
  struct Case {
    std::uint64_t unix;
    int offset;
    int minute, weekday;
  } cases[] = {
      {kMonday0830, 0, 510, 0},
      {kMonday0830 + 59, 0, 510, 0},
      {kMonday0830 + 60, 0, 511, 0},
      {kMonday0830 - 6 * 3600, 120, 270, 0},  // 02:30 UTC + 2 h
      {kMonday0830 - 9 * 3600, 60, 30, 0},    // Sunday 23:30 UTC is Monday 00:30 at +1
      {kMonday0830 - 9 * 3600, 0, 1410, 6},   // the same instant in UTC: Sunday
      {kMonday0830, 840, 1350, 0},            // 22:30
      {kMonday0830 + 2 * 3600, 840, 30, 1},   // 00:30 on Tuesday
      {kMonday0830, -840, 1110, 6},           // Sunday 18:30
      {0, 0, 0, 3},                           // 1970-01-01, a Thursday
      {0, -60, 1380, 2},                      // before the epoch in local time
  };
  for (auto& c : cases) {
    // Each case shifts unix by offset minutes. minute_of_day is the local time within its day, and
    // weekday counts from Monday as 0. For example, kMonday0830 at +840 minutes is 22:30, which
    // gives 1350, and 2 hours later it is 00:30 Tuesday, which gives 30 and weekday 1.
    LocalMinute m = local_minute(c.unix, c.offset);
    EXPECT_EQ(m.minute_of_day, c.minute) << c.unix << " " << c.offset;
    EXPECT_EQ(m.weekday, c.weekday) << c.unix << " " << c.offset;
    // number is the local seconds divided by 60 and rounded down, even below zero. For unix 0 at
    // offset -60, the local seconds are -3600, the remainder is 0, so number is -60, minute_of_day
    // is 1380 and weekday is 2.
    EXPECT_EQ(m.number, (static_cast<std::int64_t>(c.unix) + c.offset * 60 -
                         ((static_cast<std::int64_t>(c.unix) + c.offset * 60) % 60 + 60) % 60) /
                            60);
  }
}

TEST(ScheduleTick, DueOncePerLocalMinute) {
  Automation a;
  a.id = "a";
  a.name = "A";
  // The trigger holds a time "HH:MM" and a list of weekdays with 0 as Monday. "bad" writes "8:30"
  // and never fires, "sun" waits for weekday 6, and "off" is disabled.
  a.trigger = ScheduleTrigger{"08:30", {0}};
  a.steps = {NotifyStep{"x"}};
  Automation disabled = a;
  disabled.id = "off";
  disabled.enabled = false;
  Automation bad = a;
  bad.id = "bad";
  bad.trigger = ScheduleTrigger{"8:30", {0}};
  Automation sunday = a;
  sunday.id = "sun";
  sunday.trigger = ScheduleTrigger{"08:30", {6}};
  std::vector<Automation> list = {a, disabled, bad, sunday};
  // fired maps each id to the local minute number at which it last fired. A later check with the
  // same number does not start the automation again.
  std::unordered_map<std::string, std::int64_t> fired;
  LocalMinute now = local_minute(kMonday0830 + 10, 0);
  EXPECT_EQ(due_schedules(list, now, fired), std::vector<std::string>{"a"});
  // At +25 s it is still the same minute, which has already fired. At +60 s it is 08:31, which no
  // trigger names.
  EXPECT_TRUE(due_schedules(list, local_minute(kMonday0830 + 25, 0), fired).empty());
  EXPECT_TRUE(due_schedules(list, local_minute(kMonday0830 + 60, 0), fired).empty());
  // The offset goes back an hour and 08:30 comes again: the same local minute, not fired twice.
  EXPECT_TRUE(due_schedules(list, local_minute(kMonday0830 + 3600, -60), fired).empty());
  // A week later, again.
  EXPECT_EQ(due_schedules(list, local_minute(kMonday0830 + 7 * 86400, 0), fired),
            std::vector<std::string>{"a"});
  // With the offset 120, 08:30 local is 06:30 UTC.
  std::unordered_map<std::string, std::int64_t> fresh;
  // kMonday0830 - 7200 at +120 minutes is 08:30 local on Monday. With an empty map, "a" is due
  // there.
  EXPECT_EQ(due_schedules(list, local_minute(kMonday0830 - 7200, 120), fresh), std::vector<std::string>{"a"});
}

TEST_F(RunnerTest, TheTickChecksEveryFifteenSecondsWithoutCatchingUp) {
  Automation a = automation("a", {NotifyStep{"x"}}, ScheduleTrigger{"08:31", {0}});
  add(a);
  // The tick starts at 08:30:30 and the trigger is at 08:31. The first check, at 08:30:45, must
  // find nothing due.
  clock_->set_unix(kMonday0830 + 30);
  start_schedule_tick(runner_);
  // 08:30:45, then 08:31:00: due.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(15s);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // settle lets any work started by the 08:30:45 check run before the test asserts that no status
  // appeared.
  ASSERT_TRUE(test::settle());
  {
    std::lock_guard lk(mu_);
    EXPECT_TRUE(statuses_.empty());
  }
  // This advance reaches 08:31:00, the first check in the due minute, so the schedule starts the
  // run with reason "programmé".
  clock_->advance(15s);
  EXPECT_EQ(until_ended().back(), "a done terminée (programmé)");
  // Later checks in the same minute start nothing more.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    clock_->advance(15s);
  }
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  ASSERT_TRUE(test::settle());
  std::lock_guard lk(mu_);
  // A one-step run reports step index 0 twice and then its end, so 3 statuses means the checks at
  // 08:31:15, :30 and :45 started nothing.
  EXPECT_EQ(statuses_.size(), 3u);
}

}  // namespace
