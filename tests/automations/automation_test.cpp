// Automations: the one JSON form, automations.json, and the checks of a list before it is stored.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "automations/automation.h"
#include "automations/runner.h"
#include "support/temp_dir.h"
#include "util/json_read.h"

using namespace vorn;
using nlohmann::json;

namespace {

std::string rep(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

void write(const std::filesystem::path& dir, std::string_view text) {
  std::ofstream(dir / "automations.json", std::ios::binary) << text;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Result<std::vector<Automation>> read_list(std::string_view text) {
  return read_text_as<std::vector<Automation>>(text, read_automation_list);
}

Automation sample() {
  Automation a;
  a.id = "nuit";
  a.name = "Nuit";
  a.trigger = ScheduleTrigger{"03:30", {0, 6}};
  a.steps = {CommandStep{{"p1", "abc"}, "say bye"},
             PowerStep{{"p1", "abc"}, PowerSignal::Restart},
             WaitStep{60},
             WaitForStep{{"p1", "abc"}, WaitForState::Running, 120},
             WebhookStep{"w1", "fini {server}"},
             NotifyStep{"ok"}};
  return a;
}

TEST(AutomationForm, EveryKindRoundTripsInDeclaredOrder) {
  std::vector<Automation> list = {sample()};
  Automation alert;
  alert.id = "a2";
  alert.name = "Sur alerte";
  alert.enabled = false;
  alert.trigger = AlertTrigger{"r1"};
  alert.steps = {CommandStep{{}, "save-all"}};
  list.push_back(alert);
  Automation manual;
  manual.id = "m";
  manual.name = "M";
  manual.steps = {NotifyStep{"x"}};
  list.push_back(manual);

  std::string compact;
  automation_list_json(list, compact);
  const std::string start =
      R"([{"id":"nuit","name":"Nuit","enabled":true,"trigger":{"kind":"schedule","time":"03:30","days":[0,6]},)"
      R"("steps":[{"kind":"command","target":{"panelId":"p1","identifier":"abc"},"command":"say bye"},)";
  EXPECT_EQ(compact.rfind(start, 0), 0u) << compact;
  EXPECT_NE(
      compact.find(
          R"({"kind":"waitFor","target":{"panelId":"p1","identifier":"abc"},"state":"running","timeoutSecs":120})"),
      std::string::npos);
  EXPECT_NE(compact.find(R"({"kind":"alert","ruleId":"r1"})"), std::string::npos);
  EXPECT_NE(compact.find(R"("trigger":{"kind":"manual"})"), std::string::npos);
  auto back = read_list(compact);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, list);

  test::TempDir dir;
  ASSERT_TRUE(save_automations(dir.path, list));
  std::string text = read(dir.path / "automations.json");
  EXPECT_EQ(text.rfind("[\n  {\n    \"id\": \"nuit\",\n    \"name\": \"Nuit\",\n    \"enabled\": true,", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\"days\": [\n        0,\n        6\n      ]"), std::string::npos) << text;
  EXPECT_EQ(text.back(), ']');
  auto loaded = load_automations(dir.path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, list);

  ASSERT_TRUE(save_automations(dir.path, {}));
  EXPECT_EQ(read(dir.path / "automations.json"), "[]");

  std::string bundle = "{";
  write_bundle_automations(bundle, nullptr);
  bundle += "}";
  EXPECT_EQ(bundle, R"({"automations":null})");
}

TEST(AutomationForm, ReadingRules) {
  // Defaults, unknown keys, the kind after the variant's keys, an empty target.
  auto r =
      read_list(R"([{"steps":[{"command":"x","zz":[1],"target":{},"kind":"command"}],"id":"a","name":"A",)"
                R"("trigger":{"time":5,"kind":"manual"},"other":{"a":[]}}])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)[0].enabled);
  EXPECT_TRUE(std::holds_alternative<ManualTrigger>((*r)[0].trigger));
  EXPECT_EQ(std::get<CommandStep>((*r)[0].steps[0]).target, Target{});
  // Days 7 and an empty list read; the checks refuse them later.
  EXPECT_TRUE(
      read_list(R"([{"id":"a","name":"A","trigger":{"kind":"schedule","time":"x","days":[]},"steps":[]}])"));
  EXPECT_TRUE(read_list(
      R"([{"id":"a","name":"A","trigger":{"kind":"schedule","time":"x","days":[7,255]},"steps":[]}])"));
  EXPECT_TRUE(read_list(
      R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"wait","seconds":0}]}])"));
  EXPECT_TRUE(read_list("[]"));
  EXPECT_TRUE(read_list(" [ ] \n"));

  struct Case {
    std::string text;
    std::string fragment;
  } cases[] = {
      {"", "EOF"},
      {"   ", "EOF"},
      {R"([{"id":"a","name":"A")", "EOF"},
      {"{}", "invalid type"},
      {"[] []", "trailing characters"},
      {R"([{"id":"a","trigger":{"kind":"manual"},"steps":[]}])", "missing field `name`"},
      {R"([{"name":"A","steps":[]}])", "missing field `id`"},
      {R"([{"id":"a","name":"A","steps":[]}])", "missing field `trigger`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"}}])", "missing field `steps`"},
      {R"([{"id":"a","id":"b","name":"A","trigger":{"kind":"manual"},"steps":[]}])", "duplicate field `id`"},
      {R"([{"id":"a","name":"A","trigger":{},"steps":[]}])", "missing field `kind`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual","kind":"manual"},"steps":[]}])",
       "duplicate field `kind`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":5},"steps":[]}])", "invalid type"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"hourly"},"steps":[]}])",
       "unknown variant `hourly`, expected one of `manual`, `schedule`, `alert`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"schedule","time":"08:00"},"steps":[]}])",
       "missing field `days`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"schedule","time":"08:00","days":[256]},"steps":[]}])",
       "invalid value"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"schedule","time":"08:00","days":[-1]},"steps":[]}])",
       "invalid value"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"reboot"}]}])",
       "unknown variant `reboot`, expected one of `command`, `power`, `wait`, `waitFor`, `webhook`, "
       "`notify`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"WaitFor"}]}])",
       "unknown variant `WaitFor`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"command","command":"x"}]}])",
       "missing field `target`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"wait","seconds":1.5}]}])",
       "invalid type"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"wait","seconds":4294967296}]}])",
       "invalid value"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"wait","seconds":"5"}]}])",
       "invalid type"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"wait","seconds":1,"seconds":2}]}])",
       "duplicate field `seconds`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"power","target":{},"signal":"Start"}]}])",
       "unknown variant `Start`, expected one of `start`, `stop`, `restart`, `kill`"},
      {R"([{"id":"a","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":"waitFor","target":{},"state":"stopped","timeoutSecs":10}]}])",
       "unknown variant `stopped`, expected one of `offline`, `running`"},
  };
  for (auto& c : cases) {
    auto bad = read_list(c.text);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_NE(bad.error().find(c.fragment), std::string::npos) << c.text << " -> " << bad.error();
  }
}

TEST(AutomationForm, PageValuesAreDescribedWithoutPosition) {
  auto bad =
      automations_from_value(json::parse(R"([{"id":"a","name":"A","trigger":{"kind":"x"},"steps":[]}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find(" at line "), std::string::npos) << bad.error();
  auto trigger = trigger_from_value(json::parse(R"({"kind":"alert","ruleId":"r1"})"));
  ASSERT_TRUE(trigger);
  EXPECT_EQ(std::get<AlertTrigger>(*trigger).rule_id, "r1");
  auto steps = steps_from_value(json::parse(R"([{"kind":"notify","message":"m"}])"));
  ASSERT_TRUE(steps);
  EXPECT_EQ(steps->size(), 1u);
}

TEST(AutomationFile, MissingAndUnreadable) {
  test::TempDir dir;
  auto none = load_automations(dir.path);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  write(dir.path, "[]");
  EXPECT_TRUE(load_automations(dir.path)->empty());
  // One bad step in the fifth automation refuses the whole file.
  std::string text = "[";
  for (int i = 0; i < 5; ++i)
    text += std::string(i ? "," : "") + R"({"id":"a)" + std::to_string(i) +
            R"(","name":"A","trigger":{"kind":"manual"},"steps":[{"kind":")" + (i == 4 ? "bad" : "notify") +
            R"(","message":"m"}]})";
  write(dir.path, text + "]");
  auto bad = load_automations(dir.path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("automations.json illisible : unknown variant `bad`", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find(" at line 1 column "), std::string::npos) << bad.error();
}

TEST(ScheduleTime, Table) {
  struct Case {
    const char* text;
    int minute;  // -1: none
  } cases[] = {{"08:30", 510}, {" 08:30\t", 510}, {"00:00", 0}, {"23:59", 1439},  {"+8:30", 510},
               {"08:+5", 485}, {"8:30", -1},      {"08:3", -1}, {"08:30:00", -1}, {"24:00", -1},
               {"12:60", -1},  {"-1:30", -1},     {"0830", -1}, {"", -1},         {"08 30", -1},
               {"0a:30", -1},  {":30", -1}};
  for (auto& c : cases) {
    auto m = parse_schedule_time(c.text);
    EXPECT_EQ(m ? *m : -1, c.minute) << c.text;
  }
}

TEST(StepText, Table) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"say hi", ""},
      {"a\tb", ""},
      {"  " + rep("é", 500) + "  ", ""},
      {rep("é", 501), "Message trop long (500 caractères au plus)"},
      {"   ", "Message vide"},
      {"a\nb", "Message : une seule ligne, sans caractère de contrôle"},
      {"a\x7f", "Message : une seule ligne, sans caractère de contrôle"},
      {"a\u0085b", "Message : une seule ligne, sans caractère de contrôle"},
      {"a\u00a0b", ""},
      {"{alert}", ""},
  };
  for (auto& c : cases) {
    auto r = check_step_text(c.text, "Message");
    EXPECT_EQ(r ? std::string() : r.error(), c.message) << c.text;
  }
}

struct Check {
  const char* what;
  std::function<void(std::vector<Automation>&)> change;
  std::string message;
};

TEST(AutomationValidation, Table) {
  const std::string S = "« Nuit » : étape 1 : ";
  auto one = [](Step s) { return [s](std::vector<Automation>& l) { l[0].steps = {s}; }; };
  std::vector<Check> checks = {
      {"valid", [](auto&) {}, ""},
      {"empty list", [](auto& l) { l.clear(); }, ""},
      {"100 automations",
       [](auto& l) {
         for (int i = 1; i < 100; ++i) {
           l.push_back(l[0]);
           l.back().id = "n" + std::to_string(i);
         }
       },
       ""},
      {"101 before anything else",
       [](auto& l) {
         l[0].id = "bad id";
         for (int i = 1; i < 101; ++i) l.push_back(l[0]);
       },
       "Trop d'automatisations (100 au plus)"},
      {"id", [](auto& l) { l[0].id = "a b"; }, "Identifiant invalide"},
      {"twice", [](auto& l) { l.push_back(l[0]); }, "Automatisation en double"},
      {"blank name", [](auto& l) { l[0].name = "  "; }, "Donne un nom à l'automatisation"},
      {"name of 80 accented", [](auto& l) { l[0].name = rep("é", 80); }, ""},
      {"name of 81", [](auto& l) { l[0].name = rep("é", 81); }, "Nom trop long (80 caractères au plus)"},
      {"time with blanks",
       [](auto& l) {
         l[0].trigger = ScheduleTrigger{" 07:05 ", {0}};
       },
       ""},
      {"time 7:05",
       [](auto& l) {
         l[0].trigger = ScheduleTrigger{"7:05", {0}};
       },
       "« Nuit » : heure invalide (HH:MM)"},
      {"days empty",
       [](auto& l) {
         l[0].trigger = ScheduleTrigger{"07:05", {}};
       },
       "« Nuit » : choisis au moins un jour"},
      {"day 7",
       [](auto& l) {
         l[0].trigger = ScheduleTrigger{"07:05", {7}};
       },
       "« Nuit » : choisis au moins un jour"},
      {"repeated days",
       [](auto& l) {
         l[0].trigger = ScheduleTrigger{"07:05", {1, 1}};
       },
       ""},
      {"rule gone", [](auto& l) { l[0].trigger = AlertTrigger{"r9"}; },
       "« Nuit » : la règle d'alerte choisie n'existe plus"},
      {"no step", [](auto& l) { l[0].steps.clear(); }, "« Nuit » : ajoute au moins une étape"},
      {"30 steps", [](auto& l) { l[0].steps.assign(30, NotifyStep{"x"}); }, ""},
      {"31 steps", [](auto& l) { l[0].steps.assign(31, NotifyStep{"x"}); }, "« Nuit » : 30 étapes au plus"},
      {"bad panel id", one(CommandStep{{"p_1", "abc"}, "x"}), S + "Identifiant invalide"},
      {"identifier with underscore", one(PowerStep{{"p1", "ab_cd"}, PowerSignal::Kill}),
       S + "Serveur visé invalide"},
      {"identifier empty", one(WaitForStep{{"p1", ""}, WaitForState::Offline, 10}),
       S + "Serveur visé invalide"},
      {"long identifier", one(CommandStep{{"p1", rep("a", 200)}, "x"}), ""},
      {"identifier without panel", one(CommandStep{{"", "abc"}, "x"}), S + "Identifiant invalide"},
      {"alert server outside an alert", one(CommandStep{{}, "x"}),
       S + "Choisis le serveur visé (« serveur de l'alerte » n'existe que pour une alerte)"},
      {"alert server in an alert",
       [](auto& l) {
         l[0].trigger = AlertTrigger{"r1"};
         l[0].steps = {CommandStep{{}, "x"}};
       },
       ""},
      {"command blank", one(CommandStep{{"p1", "abc"}, " "}), S + "Commande vide"},
      {"command with line feed", one(CommandStep{{"p1", "abc"}, "a\nb"}),
       S + "Commande : une seule ligne, sans caractère de contrôle"},
      {"wait 0", one(WaitStep{0}), S + "attente entre 1 seconde et 1 heure"},
      {"wait 1", one(WaitStep{1}), ""},
      {"wait 3600", one(WaitStep{3600}), ""},
      {"wait 3601", one(WaitStep{3601}), S + "attente entre 1 seconde et 1 heure"},
      {"waitFor 9", one(WaitForStep{{"p1", "a"}, WaitForState::Running, 9}),
       S + "délai entre 10 secondes et 30 minutes"},
      {"waitFor 10", one(WaitForStep{{"p1", "a"}, WaitForState::Running, 10}), ""},
      {"waitFor 1800", one(WaitForStep{{"p1", "a"}, WaitForState::Running, 1800}), ""},
      {"waitFor 1801", one(WaitForStep{{"p1", "a"}, WaitForState::Running, 1801}),
       S + "délai entre 10 secondes et 30 minutes"},
      {"webhook gone", one(WebhookStep{"w9", "x"}), S + "le webhook choisi n'existe plus"},
      {"webhook message blank", one(WebhookStep{"w1", "  "}), S + "Message vide"},
      {"notify message", one(NotifyStep{"{server} : {alert}"}), ""},
      {"third step numbered",
       [](auto& l) {
         l[0].steps = {NotifyStep{"a"}, NotifyStep{"b"}, WaitStep{4000}};
       },
       "« Nuit » : étape 3 : attente entre 1 seconde et 1 heure"},
  };
  for (auto& c : checks) {
    std::vector<Automation> list = {sample()};
    c.change(list);
    auto r = validate_automations(list, {"r1"}, {"w1"});
    EXPECT_EQ(r ? std::string() : r.error(), c.message) << c.what;
  }
}

TEST(RunnerList, ReplaceKeepsEverythingElse) {
  Runner r;
  r.statuses["x"] = RunStatus{1, false, true, std::nullopt, "terminée", "manuel"};
  r.last_fired["x"] = 5;
  replace_automations(r, {sample()});
  EXPECT_EQ(automations_snapshot(r), std::vector<Automation>{sample()});
  replace_automations(r, {});
  EXPECT_TRUE(automations_snapshot(r).empty());
  EXPECT_EQ(r.statuses.size(), 1u);
  EXPECT_EQ(r.last_fired.size(), 1u);
}

}  // namespace
