// Alert rule evaluation and the alert texts.
#include <gtest/gtest.h>

#include <cmath>

#include "alerts/evaluate.h"
#include "alerts/notice.h"

using namespace vorn;

namespace {

// Base time in seconds for every pass. Offsets are seconds, so T0 + 300 is the first pass five
// minutes later, which is where a five-minute for_mins rule first fires.
constexpr std::uint64_t T0 = 1'700'000'000;

// A running server whose limits set the scale of every percentage below. A cpu_absolute of 190
// against cpu_limit 200 reads as 95, and 600 MB of memory against 1024 reads as 58.59375.
ServerSummary server(std::string id, std::string state = "running") {
  ServerSummary s;
  s.identifier = id;
  s.name = "Srv " + id;
  s.state = state;
  s.cpu_limit = 200;
  s.memory_limit_mb = 1024;
  s.disk_limit_mb = 1024;
  return s;
}

// Every rule made here has id "r1", covers all servers and reports its resolution, so tests that
// need several rules change the id. The padded name lets the webhook test check that the title and
// rule name come out trimmed.
Rule rule(Metric m, double threshold = 90, std::uint32_t for_mins = 0, std::uint32_t cooldown = 15) {
  Rule r;
  r.id = "r1";
  r.name = " Règle ";
  r.metric = m;
  r.threshold = threshold;
  r.for_mins = for_mins;
  r.cooldown_mins = cooldown;
  r.all_servers = true;
  r.notify_resolved = true;
  return r;
}

// One panel "p1" with one server, evaluated pass after pass.
struct Bench {
  // Rules evaluated on each pass; every test here puts a single rule in it.
  std::vector<Rule> rules;
  // The one server. Tests change its fields between passes and the next pass sees the change,
  // because the facts point at it.
  ServerSummary s = server("abc");
  // Player count handed to the facts. The Empty cases show its first number is the connected
  // count; an empty optional means no count at all.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> players;
  bool hidden = false;
  // Persists across passes: the for_mins wait, the active breach and the cooldown all live here,
  // so a fresh Bench starts with none of them.
  RuleStates states;

  // "" nothing, "fire", "resolve"; with the notice's value when asked.
  std::string pass(std::uint64_t now, bool stopped_now = false, std::optional<double>* value = nullptr) {
    // Rebuilt each pass so it carries this pass's players, hidden flag and stopped_now.
    // stopped_now marks a stop confirmed in this pass, which the Stopped rule needs in order to
    // fire.
    std::vector<ServerFacts> facts = {ServerFacts{&s, players, stopped_now, hidden}};
    auto notices = evaluate_rules(rules, "p1", facts, states, now);
    if (notices.empty()) return "";
    // With one rule and one server, a pass can give at most one notice.
    EXPECT_EQ(notices.size(), 1u);
    // The value is copied only when the caller asks, so tests can preset it and see it
    // overwritten.
    if (value) *value = notices[0].value;
    return notices[0].resolved ? "resolve" : "fire";
  }
};

// Trace: 190 of 200 is 95 %, above 90, so the breach starts at T0. T0 + 299 is one second short of
// the 300 s wait, and T0 + 300 fires. Falling to 80 gives 40 % and a resolve carrying that value.
TEST(Evaluation, CpuWaitsForItsMinutesAndFiresOncePerBreach) {
  Bench b;
  b.rules = {rule(Metric::Cpu, 90, 5)};
  b.s.cpu_absolute = 190;  // 95 % of two cores
  std::optional<double> v;
  EXPECT_EQ(b.pass(T0), "");
  EXPECT_EQ(b.pass(T0 + 299), "");
  EXPECT_EQ(b.pass(T0 + 300, false, &v), "fire");
  EXPECT_DOUBLE_EQ(*v, 95.0);
  EXPECT_EQ(b.pass(T0 + 330), "");  // one notice per breach
  b.s.cpu_absolute = 80;
  EXPECT_EQ(b.pass(T0 + 360, false, &v), "resolve");
  EXPECT_DOUBLE_EQ(*v, 40.0);
  EXPECT_EQ(b.pass(T0 + 390), "");
}

// With for_mins 0 the first breach fires at T0. The 15-minute cooldown counts from that fire, so a
// later breach stays silent through T0 + 899 and fires at T0 + 900, which is 900 s after the fire.
TEST(Evaluation, ForZeroFiresAtOnceAndCooldownHoldsTheNextBreach) {
  Bench b;
  b.rules = {rule(Metric::Cpu, 90, 0, 15)};
  b.s.cpu_absolute = 190;
  EXPECT_EQ(b.pass(T0), "fire");
  b.s.cpu_absolute = 10;
  EXPECT_EQ(b.pass(T0 + 30), "resolve");
  b.s.cpu_absolute = 190;
  EXPECT_EQ(b.pass(T0 + 60), "");   // within the cooldown
  EXPECT_EQ(b.pass(T0 + 600), "");  // still within it
  b.s.cpu_absolute = 10;
  EXPECT_EQ(b.pass(T0 + 700), "");  // a breach that never fired resolves silently
  b.s.cpu_absolute = 190;
  EXPECT_EQ(b.pass(T0 + 899), "");
  EXPECT_EQ(b.pass(T0 + 900), "fire");
}

// 800 MB of 1024 is about 78 %, above 50. The dip at T0 + 30 throws the wait away, so the minute
// restarts at T0 + 60 and the fire comes at T0 + 120.
TEST(Evaluation, ABreachThatStopsStartsItsWaitAgain) {
  Bench b;
  b.rules = {rule(Metric::Memory, 50, 1)};
  b.s.memory_bytes = 800ull * 1048576;
  EXPECT_EQ(b.pass(T0), "");
  b.s.memory_bytes = 100ull * 1048576;
  EXPECT_EQ(b.pass(T0 + 30), "");
  b.s.memory_bytes = 800ull * 1048576;
  EXPECT_EQ(b.pass(T0 + 60), "");
  EXPECT_EQ(b.pass(T0 + 119), "");
  EXPECT_EQ(b.pass(T0 + 120), "fire");
}

// Single passes, each with one rule: which metrics count in which server states, what a missing
// limit does, and which value a notice carries.
TEST(Evaluation, MetricTable) {
  struct Case {
    const char* what;
    Metric metric;
    double threshold;
    std::function<void(ServerSummary&)> set;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> players;
    std::string outcome;
    // The value is compared only when a case gives one. The at-threshold case, 180 of 200 = 90,
    // shows that a value equal to the threshold is no breach.
    std::optional<double> value;
  } cases[] = {
      {"cpu over", Metric::Cpu, 90, [](auto& s) { s.cpu_absolute = 181; }, {}, "fire", 90.5},
      {"cpu at the threshold", Metric::Cpu, 90, [](auto& s) { s.cpu_absolute = 180; }, {}, "", {}},
      {"cpu without limit",
       Metric::Cpu,
       200,
       [](auto& s) {
         // With cpu_limit 0 the value is the absolute 250 itself, compared with the threshold 200
         // instead of being turned into a percentage.
         s.cpu_limit = 0;
         s.cpu_absolute = 250;
       },
       {},
       "fire",
       250},
      {"cpu NaN never breaches", Metric::Cpu, 1, [](auto& s) { s.cpu_absolute = std::nan(""); }, {}, "", {}},
      {"cpu not running",
       Metric::Cpu,
       1,
       [](auto& s) {
         // Cpu is judged only while the state is "running", so "starting" gives nothing despite
         // 190 of 200.
         s.state = "starting";
         s.cpu_absolute = 190;
       },
       {},
       "",
       {}},
      {"memory without limit",
       Metric::Memory,
       1,
       [](auto& s) {
         // Memory without a limit never breaches, however large; here it is 2^40 bytes.
         s.memory_limit_mb = 0;
         s.memory_bytes = 1ull << 40;
       },
       {},
       "",
       {}},
      {"memory over",
       Metric::Memory,
       50,
       [](auto& s) { s.memory_bytes = 600ull * 1048576; },
       {},
       "fire",
       58.59375},
      {"disk while offline",
       Metric::Disk,
       50,
       [](auto& s) {
         // Unlike cpu, disk is judged while offline: 1000 MB of 1024 gives 97.65625 %, above 50.
         s.state = "offline";
         s.disk_bytes = 1000ull * 1048576;
       },
       {},
       "fire",
       1000.0 / 1024 * 100},
      {"disk without limit",
       Metric::Disk,
       1,
       [](auto& s) {
         // Disk without a limit does not breach either.
         s.disk_limit_mb = 0;
         s.disk_bytes = 5;
       },
       {},
       "",
       {}},
      {"empty with nobody", Metric::Empty, 0, [](auto&) {}, std::make_pair(0u, 20u), "fire", 0},
      {"empty with players", Metric::Empty, 0, [](auto&) {}, std::make_pair(3u, 20u), "", {}},
      {"empty without a count", Metric::Empty, 0, [](auto&) {}, {}, "", {}},
      {"unknown state",
       Metric::Disk,
       1,
       [](auto& s) {
         // An "unknown" state suppresses even disk, which otherwise counts while offline.
         s.state = "unknown";
         s.disk_bytes = 1ull << 40;
       },
       {},
       "",
       {}},
  };
  for (auto& c : cases) {
    // A fresh Bench per case, so no state carries from one case into the next.
    Bench b;
    b.rules = {rule(c.metric, c.threshold)};
    c.set(b.s);
    b.players = c.players;
    std::optional<double> v;
    EXPECT_EQ(b.pass(T0, false, &v), c.outcome) << c.what;
    // Cases with no expected value skip this check, since v is set only when a notice came.
    if (c.value) {
      ASSERT_TRUE(v) << c.what;
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.what;
    }
  }
}

// An offline state alone fires nothing. The pass with stopped_now fires, and the rule stays active
// until the state reads "running" again.
TEST(Evaluation, StoppedFiresOnTheConfirmedStopAndResolvesWhenRunning) {
  Bench b;
  b.rules = {rule(Metric::Stopped, 0, 30)};  // for_mins does not delay it
  b.s.state = "offline";
  EXPECT_EQ(b.pass(T0), "");
  EXPECT_EQ(b.pass(T0 + 10, true), "fire");
  EXPECT_EQ(b.pass(T0 + 40), "");  // still active while not running
  b.s.state = "running";
  // Preset engaged so the check below proves the resolve wrote an empty value.
  std::optional<double> v = 1;
  EXPECT_EQ(b.pass(T0 + 70, false, &v), "resolve");
  EXPECT_FALSE(v);
  // A stop confirmed within the cooldown is never reported by the rule.
  b.s.state = "offline";
  // The cooldown runs 900 s from the fire at T0 + 10, so T0 + 100 falls inside it.
  EXPECT_EQ(b.pass(T0 + 100, true), "");
  EXPECT_EQ(b.pass(T0 + 130), "");
}

// An active Empty breach. An "unknown" state and a missing count both leave the state map exactly
// as it was, while a known non-running state resolves with no value.
TEST(Evaluation, NotRunningResolvesWithoutValueAndUnknownKeepsTheState) {
  Bench b;
  b.rules = {rule(Metric::Empty, 0)};
  b.players = std::make_pair(0u, 10u);
  EXPECT_EQ(b.pass(T0), "fire");
  // Copy taken to prove the next passes leave the map untouched.
  auto before = b.states;
  b.s.state = "unknown";
  EXPECT_EQ(b.pass(T0 + 30), "");
  EXPECT_EQ(b.states, before);
  b.players.reset();
  b.s.state = "running";
  EXPECT_EQ(b.pass(T0 + 60), "");  // no count: left alone, still active
  EXPECT_EQ(b.states, before);
  // Offline with no count: a non-running state resolves even without a player count.
  b.s.state = "offline";
  std::optional<double> v = 1;
  EXPECT_EQ(b.pass(T0 + 90, false, &v), "resolve");
  EXPECT_FALSE(v);
}

// One pass over three rules and two servers, with h hidden. The all-servers rule skips h, the
// listing rule covers both servers, the rule listing only p2 covers none, and the map is pruned in
// the same pass.
TEST(Evaluation, CoverageAndPruning) {
  ServerSummary a = server("a"), h = server("h");
  // 2^40 bytes against a 1024 MB disk limit breaches any threshold, so every covered server fires.
  a.disk_bytes = h.disk_bytes = 1ull << 40;
  Rule all = rule(Metric::Disk, 1);
  Rule named = rule(Metric::Disk, 1);
  named.id = "r2";
  named.all_servers = false;
  named.servers = {"p1/*", "p1/h", "p2/a", "p1"};
  Rule other = rule(Metric::Disk, 1);
  other.id = "r3";
  other.all_servers = false;
  other.servers = {"p2/*"};
  RuleStates states;
  states["r1|p2/x"] = RuleState{};    // another panel's entry of an enabled rule stays
  states["gone|p1/a"] = RuleState{};  // a removed rule's goes
  // A key lacking the "rule|panel/server" form is removed as well.
  states["nobar"] = RuleState{};
  // The fourth field marks h hidden.
  std::vector<ServerFacts> facts = {{&a, {}, false, false}, {&h, {}, false, true}};
  auto notices = evaluate_rules({all, named, other}, "p1", facts, states, T0);
  std::vector<std::string> got;
  for (auto& n : notices) got.push_back(n.rule.id + ":" + n.identifier);
  // The expected list fixes the order: r1's notice comes before r2's, and within r2, a comes
  // before h.
  EXPECT_EQ(got, (std::vector<std::string>{"r1:a", "r2:a", "r2:h"}));
  EXPECT_TRUE(states.count("r1|p2/x"));
  EXPECT_FALSE(states.count("gone|p1/a"));
  EXPECT_FALSE(states.count("nobar"));
  // The hidden server gets no state from the all-servers rule.
  EXPECT_FALSE(states.count("r1|p1/h"));

  // A server leaving the rule loses its state at the next refresh of its panel.
  named.servers = {"p1/a"};
  evaluate_rules({all, named}, "p1", facts, states, T0 + 30);
  EXPECT_FALSE(states.count("r2|p1/h"));
  EXPECT_TRUE(states.count("r2|p1/a"));

  // Every rule disabled: the map empties.
  all.enabled = named.enabled = false;
  // Evaluated for panel p3 with no servers. With no enabled rule, even other panels' entries go,
  // unlike r1|p2/x above, which stayed while r1 was enabled.
  evaluate_rules({all, named}, "p3", {}, states, T0 + 60);
  EXPECT_TRUE(states.empty());
}

// The state a join notice writes for server a must survive the next evaluate_rules pass over the
// same panel.
TEST(Evaluation, JoinAndLeaveStatesSurviveThePruning) {
  ServerSummary a = server("a");
  Rule join = rule(Metric::Join);
  RuleStates states;
  // The third and fourth fields are the joined and left counts, as the PlayerChanges cases show.
  PlayerDelta change{{"Alex"}, {}, 1, 0, 3};
  // true is the visibility flag; the hidden-server case below passes false.
  auto n = player_change_notices({join}, "p1", "a", "Srv a", true, change, states, T0);
  ASSERT_EQ(n.size(), 1u);
  std::vector<ServerFacts> facts = {{&a, {}, false, false}};
  evaluate_rules({join}, "p1", facts, states, T0 + 1);
  EXPECT_TRUE(states.count("r1|p1/a"));
}

// The rules share one state map across calls, so the leave rule's fire in n2 starts the cooldown
// that n3 runs into.
TEST(PlayerChanges, NamesCountsCooldownAndCoverage) {
  Rule join = rule(Metric::Join);
  // Watched names are compared trimmed and without regard to case, but whole: "ALEX" matches,
  // "alexa" does not.
  join.names = {"  alex "};
  Rule leave = rule(Metric::Leave);
  leave.id = "r2";
  Rule hidden_named = rule(Metric::Join);
  hidden_named.id = "r3";
  hidden_named.all_servers = false;
  hidden_named.servers = {"p1/a"};
  RuleStates states;

  // Formats a notice as id:count:number-of-names.
  auto ids = [](const std::vector<AlertNotice>& ns) {
    std::vector<std::string> out;
    for (auto& n : ns)
      out.push_back(n.rule.id + ":" + std::to_string(n.count) + ":" + std::to_string(n.names.size()));
    return out;
  };
  // ALEX matches the watched alex; alexa does not.
  auto n1 = player_change_notices({join, leave}, "p1", "a", "Srv", true,
                                  PlayerDelta{{"ALEX", "alexa"}, {}, 2, 0, 5}, states, T0);
  // Only the matching name counts. r1 reports count 1 and the name as the server gave it; the
  // leave rule sees no departures.
  EXPECT_EQ(ids(n1), (std::vector<std::string>{"r1:1:1"}));
  EXPECT_EQ(n1[0].names, (std::vector<std::string>{"ALEX"}));
  // A counts-only change: the named rule stays silent, the leave rule fires with the count.
  auto n2 =
      player_change_notices({join, leave}, "p1", "a", "Srv", true, PlayerDelta{{}, {}, 0, 2, 3}, states, T0);
  EXPECT_EQ(ids(n2), (std::vector<std::string>{"r2:2:0"}));
  // Within the cooldown nothing.
  auto n3 =
      player_change_notices({leave}, "p1", "a", "Srv", true, PlayerDelta{{}, {}, 0, 1, 2}, states, T0 + 300);
  // n3 at T0 + 300 is 300 s after the leave rule fired at T0, inside its 900 s cooldown.
  EXPECT_TRUE(n3.empty());
  // A hidden server: all-servers rules pass it over, a rule naming it does not.
  Rule all_join = rule(Metric::Join);
  // A new id, so its state stays separate from r1's.
  all_join.id = "r4";
  auto n4 = player_change_notices({all_join, hidden_named}, "p1", "a", "Srv", false,
                                  PlayerDelta{{}, {}, 1, 0, 1}, states, T0);
  // r3 fires with count 1 and no names, since it watches no names.
  EXPECT_EQ(ids(n4), (std::vector<std::string>{"r3:1:0"}));
}

// Threshold 90 and for_mins feed the "(seuil 90 %)" and "depuis" parts of the text.
AlertNotice notice(Metric m, std::optional<double> value, bool resolved = false, std::uint32_t for_mins = 0) {
  AlertNotice n;
  n.rule = rule(m, 90, for_mins);
  n.value = value;
  n.resolved = resolved;
  return n;
}

// Percentages round to whole numbers (96.6 gives 97, 40.2 gives 40). for_mins prints as minutes,
// or as hours with zero-padded minutes (61 gives "1 h 01", 120 gives "2 h"), and 0 drops the
// duration. A resolve without value only says things are back, and Stopped ignores for_mins.
TEST(AlertText, EveryMetric) {
  struct Case {
    AlertNotice n;
    std::string text;
  } cases[] = {
      {notice(Metric::Cpu, 96.6, false, 5), "CPU à 97 % (seuil 90 %) depuis 5 min"},
      {notice(Metric::Cpu, 40.2, true, 5), "Retour à la normale · CPU à 40 %"},
      {notice(Metric::Memory, 91, false, 60), "Mémoire à 91 % (seuil 90 %) depuis 1 h"},
      {notice(Metric::Disk, 95, false, 95), "Disque à 95 % (seuil 90 %) depuis 1 h 35"},
      {notice(Metric::Disk, 95, false, 61), "Disque à 95 % (seuil 90 %) depuis 1 h 01"},
      {notice(Metric::Memory, std::nullopt, true), "Retour à la normale"},
      {notice(Metric::Empty, 0, false, 120), "Aucun joueur connecté depuis 2 h"},
      {notice(Metric::Empty, 0), "Aucun joueur connecté"},
      {notice(Metric::Empty, 1, true), "Des joueurs sont de retour (1 connecté)"},
      {notice(Metric::Empty, 4, true), "Des joueurs sont de retour (4 connectés)"},
      {notice(Metric::Empty, std::nullopt, true), "Retour à la normale"},
      {notice(Metric::Stopped, std::nullopt, false, 10), "Arrêt inattendu"},
      {notice(Metric::Stopped, std::nullopt, true), "Le serveur tourne de nouveau"},
  };
  for (auto& c : cases) EXPECT_EQ(alert_text(c.n), c.text);

  // For Join and Leave, count is how many players moved and value is the connected count. Without
  // names, one mover gives "Un joueur" and more give a number; a connected count of 0 takes the
  // singular.
  AlertNotice j = notice(Metric::Join, 1);
  j.count = 1;
  EXPECT_EQ(alert_text(j), "Un joueur a rejoint (1 connecté)");
  AlertNotice l = notice(Metric::Leave, 0);
  l.count = 3;
  EXPECT_EQ(alert_text(l), "3 joueurs ont quitté (0 connecté)");
  AlertNotice named = notice(Metric::Join, 7);
  named.count = 2;
  named.names = {"Alice", "Bob"};
  // Names replace the count and are joined by ", ", while the verb still follows the count.
  EXPECT_EQ(alert_text(named), "Alice, Bob ont rejoint (7 connectés)");
  named.names = {"Alice"};
  named.count = 1;
  EXPECT_EQ(alert_text(named), "Alice a rejoint (7 connectés)");
}

// The event takes its kind, title emoji and fields from the notice. The title joins the trimmed
// rule name and the server name. For a resolved Stopped notice with no value, both the threshold
// and the value are absent.
TEST(AlertText, WebhookEventOfANotice) {
  AlertNotice n = notice(Metric::Cpu, 96.6, false, 5);
  n.panel_id = "p1";
  n.identifier = "abc";
  n.server_name = "Survie";
  n.at = T0;
  WebhookEvent e = alert_webhook_event(n, "Forge");
  EXPECT_EQ(e.kind, "alert.triggered");
  EXPECT_EQ(e.title, "🔔 Règle — Survie");
  EXPECT_EQ(e.text, "CPU à 97 % (seuil 90 %) depuis 5 min");
  ASSERT_TRUE(e.rule);
  EXPECT_EQ(e.rule->name, "Règle");
  EXPECT_EQ(e.rule->threshold, 90.0);
  EXPECT_EQ(e.panel, "Forge");
  EXPECT_EQ(e.server->identifier, "abc");
  EXPECT_EQ(e.value, 96.6);
  n.rule.metric = Metric::Stopped;
  n.resolved = true;
  n.value.reset();
  e = alert_webhook_event(n, "Forge");
  EXPECT_EQ(e.kind, "alert.resolved");
  EXPECT_EQ(e.title, "✅ Règle — Survie");
  EXPECT_FALSE(e.rule->threshold);
  EXPECT_FALSE(e.value);
}

}  // namespace
