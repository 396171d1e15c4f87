// A server's schedules as the page calls them: the requests the panel receives, the cron and name checks,
// the lenient reading of schedule records with their tasks, and refusals of records without an id.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "manage/managed_server.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// The answer when a schedule record has no usable id, whether in a listed record or in the reply
// to a save.
constexpr const char* kNoScheduleId = "Tâche planifiée sans identifiant";
// The answer to a name that is empty after trimming or over the length limit.
constexpr const char* kNoName = "Donne un nom à la tâche planifiée";

// Builds a task record in the panel's envelope; a null sequence leaves sequence_id out.
json task(std::uint64_t id, json sequence) {
  json a{{"id", id},         {"action", "command"}, {"payload", "say " + std::to_string(id)},
         {"time_offset", 0}, {"is_queued", false},  {"continue_on_failure", false}};
  if (!sequence.is_null()) a["sequence_id"] = sequence;
  return json{{"object", "schedule_task"}, {"attributes", a}};
}

// Builds the attributes of one schedule as the fake panel stores them, with the tasks nested under
// relationships.tasks.data.
json schedule(json id, json tasks = json::array()) {
  return json{
      {"id", id},
      {"name", "Nightly"},
      {"cron",
       {{"minute", "0"}, {"hour", "3"}, {"day_of_month", "*"}, {"month", "*"}, {"day_of_week", "1-5"}}},
      {"is_active", true},
      {"is_processing", false},
      {"only_when_online", true},
      {"last_run_at", "2024-05-01T03:00:00+00:00"},
      {"next_run_at", nullptr},
      {"relationships", {{"tasks", {{"object", "list"}, {"data", tasks}}}}}};
}

// The page's save input in camelCase. Each member of cron replaces that field of a valid default,
// and name may be any JSON value.
json input(json cron = json::object(), json name = "Nightly") {
  json c{
      {"minute", "*/5"}, {"hour", "0-23"}, {"day_of_month", "1,15"}, {"month", "*"}, {"day_of_week", "1-5"}};
  for (auto& [k, v] : cron.items()) c[k] = v;
  return json{{"name", name}, {"cron", c}, {"isActive", true}, {"onlyWhenOnline", false}};
}

using Schedules = ManagedServer;

// Schedules keep the panel's order (7 before 2). Tasks are sorted by sequence id, with a missing
// one taken as 0 and ties kept in reply order: sequences 3, 1, 2, 2 and none give 14, 11, 12, 13,
// 10.
TEST_F(Schedules, ListAnswersEverySchedulesWithOrderedTasks) {
  json tasks = json::array({task(10, 3), task(11, 1), task(12, 2), task(13, 2), task(14, nullptr)});
  fake_.set("schedules", json{{"srv1", json::array({schedule(7, tasks), schedule(2)})}});
  Answer a = run("schedules_list");
  ASSERT_TRUE(a.ok) << a.text;
  json v = a.value();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["id"], 7);
  EXPECT_EQ(v[1]["id"], 2);
  std::vector<std::uint64_t> order;
  for (auto& t : v[0]["tasks"]) order.push_back(t["id"]);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{14, 11, 12, 13, 10}));
  // The text up to the tasks fixes the field names and their order, with nextRunAt kept as null.
  EXPECT_EQ(a.text.substr(0, a.text.find(R"(,"tasks")")),
            R"([{"id":7,"name":"Nightly","cron":{"minute":"0","hour":"3","day_of_month":"*","month":"*",)"
            R"("day_of_week":"1-5"},"isActive":true,"isProcessing":false,"onlyWhenOnline":true,)"
            R"("lastRunAt":"2024-05-01T03:00:00+00:00","nextRunAt":null)");
  EXPECT_NE(a.text.find(R"("tasks":[{"id":14,"sequenceId":0,"action":"command","payload":"say 14",)"
                        R"("timeOffset":0,"continueOnFailure":false,"isQueued":false},)"),
            std::string::npos)
      << a.text;
  // The tasks come in the same single GET, asked for by include=tasks.
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/client/servers/srv1/schedules");
  EXPECT_EQ(log[0].query, "include=tasks");
}

// Reading is lenient field by field. A missing cron becomes all *, and a non-string cron field
// becomes *. A missing run time becomes null, and missing or non-array tasks an empty list. A
// wrongly typed name becomes "" and wrongly typed flags false. Any id from 0 to the u64 maximum is
// kept.
TEST_F(Schedules, RecordsTakeFallbacksButNeedAnId) {
  struct Case {
    json change;  // members of the record's attributes; "<absent>" removes one
    const char* part;
  } cases[] = {
      {{{"cron", "<absent>"}},
       R"("cron":{"minute":"*","hour":"*","day_of_month":"*","month":"*","day_of_week":"*"})"},
      {{{"cron",
         {{"minute", "5"}, {"hour", 3}, {"day_of_month", "1"}, {"month", "2"}, {"day_of_week", "0"}}}},
       R"("cron":{"minute":"5","hour":"*","day_of_month":"1","month":"2","day_of_week":"0"})"},
      {{{"last_run_at", nullptr}}, R"("lastRunAt":null)"},
      {{{"last_run_at", "<absent>"}, {"next_run_at", "later"}}, R"("lastRunAt":null,"nextRunAt":"later")"},
      {{{"relationships", "<absent>"}}, R"("tasks":[])"},
      {{{"relationships", {{"tasks", {{"data", {{"a", 1}}}}}}}}, R"("tasks":[])"},
      {{{"is_active", "true"}, {"only_when_online", 1}, {"name", 5}}, R"("name":"","cron")"},
      {{{"is_active", "true"}, {"only_when_online", 1}},
       R"("isActive":false,"isProcessing":false,"onlyWhenOnline":false)"},
      {{{"id", 18446744073709551615ull}}, R"({"id":18446744073709551615,)"},
      {{{"id", 0}}, R"({"id":0,)"},
  };
  for (const Case& c : cases) {
    // A fresh record with id 4 for each case, so changes do not pile up.
    json s = schedule(4);
    for (auto& [k, v] : c.change.items()) {
      if (v.is_string() && v == "<absent>")
        s.erase(k);
      else
        s[k] = v;
    }
    // Replaces the whole schedule list of srv1.
    fake_.set("schedules", json{{"srv1", json::array({s})}});
    Answer a = run("schedules_list");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_NE(a.text.find(c.part), std::string::npos) << a.text;
  }

  // One record without a usable id fails the whole list; a reply without a data array is an empty one.
  struct Reply {
    std::string raw;
    const char* answer;
  } replies[] = {
      {R"({"data":[{"attributes":{"id":1}},{"attributes":{"name":"x"}}]})",
       R"("Tâche planifiée sans identifiant")"},
      {R"({"data":[{"attributes":{"id":"5"}}]})", R"("Tâche planifiée sans identifiant")"},
      {R"({"data":[{"attributes":{"id":-1}}]})", R"("Tâche planifiée sans identifiant")"},
      {R"({"data":[{"attributes":{"id":1.5}}]})", R"("Tâche planifiée sans identifiant")"},
      {R"({"data":[{"attributes":{"id":1e2}}]})", R"("Tâche planifiée sans identifiant")"},
      {R"({"data":[{"attributes":{"id":18446744073709551616}}]})", R"("Tâche planifiée sans identifiant")"},
      {R"({"data":[{"id":1}]})", R"("Tâche planifiée sans identifiant")"},
      {R"({"data":{}})", "[]"},
      {R"({})", "[]"},
      {R"("list")", "[]"},
  };
  // Each reply is served raw from its own route after the default script is reloaded. Ids given as
  // strings, negatives, fractions, in exponent form, past the u64 maximum or outside attributes
  // all count as missing.
  for (const Reply& r : replies) {
    fake_.load(FakePanel::default_script());
    script("GET", "/schedules", 200, {{"raw", r.raw}});
    Answer a = run("schedules_list");
    // The whole answer text is compared; a failure is the JSON string of its message, hence the
    // quotes.
    EXPECT_EQ(a.text, r.answer) << r.raw;
  }
}

// The cron is checked before the name (a bad hour is reported rather than a bad month or an empty
// name), and nothing is sent on a failure. No id, or a null one, creates with POST /schedules; any
// id, 0 included, updates /schedules/<id>.
TEST_F(Schedules, SaveChecksCronThenNameAndSendsASortedBody) {
  fake_.set("schedules", json{{"srv1", json::array({schedule(0), schedule(7)})}});
  struct Case {
    json id;  // "<absent>" leaves it out
    json input;
    // A cron field is refused for a space, for letters or for more than 64 characters, but "5-"
    // and ",,," pass, so the check is on characters and length, not cron syntax. A name may be 191
    // bytes after trimming; 96 two-byte characters make 192 bytes and are refused.
    std::string answer;  // a message, or the path that was posted to
  } cases[] = {
      {"<absent>", input(), "/api/client/servers/srv1/schedules"},
      {nullptr, input(), "/api/client/servers/srv1/schedules"},
      {7, input(), "/api/client/servers/srv1/schedules/7"},
      {0, input(), "/api/client/servers/srv1/schedules/0"},
      {nullptr, input({{"minute", " 5"}}), "Champ cron « minute » invalide :  5"},
      {nullptr, input({{"day_of_week", "MON"}}), "Champ cron « jour de la semaine » invalide : MON"},
      {nullptr, input({{"day_of_month", "?"}}), "Champ cron « jour du mois » invalide : ?"},
      {nullptr, input({{"month", "\xC2\xBD"}}), "Champ cron « mois » invalide : \xC2\xBD"},
      {nullptr, input({{"hour", ""}}), "Champ cron « heure » invalide : "},
      {nullptr, input({{"hour", "x"}, {"month", "y"}}, ""), "Champ cron « heure » invalide : x"},
      {nullptr, input({{"minute", std::string(64, '*')}}), "/api/client/servers/srv1/schedules"},
      {nullptr, input({{"minute", std::string(65, '*')}}),
       "Champ cron « minute » invalide : " + std::string(65, '*')},
      {nullptr, input({{"minute", "5-"}, {"hour", ",,,"}}), "/api/client/servers/srv1/schedules"},
      {nullptr, input({}, ""), kNoName},
      {nullptr, input({}, " \t\xE3\x80\x80"), kNoName},
      {nullptr, input({}, std::string(191, 'n')), "/api/client/servers/srv1/schedules"},
      {nullptr, input({}, "  " + std::string(191, 'n') + "  "), "/api/client/servers/srv1/schedules"},
      {nullptr, input({}, std::string(192, 'n')), kNoName},
      {nullptr,
       input({},
             [] {
               std::string s;
               for (int i = 0; i < 96; ++i) s += "\xC3\xA9";
               return s;
             }()),
       kNoName},
  };
  for (const Case& c : cases) {
    fake_.clear_requests();
    json args{{"input", c.input}};
    // The "<absent>" sentinel leaves id out of the arguments altogether.
    if (!(c.id.is_string() && c.id == "<absent>")) args["id"] = c.id;
    Answer a = run("schedules_save", args);
    // An expected answer that is not an /api/ path is an error message.
    if (c.answer.rfind("/api/", 0) != 0) {
      EXPECT_EQ(a.value(), c.answer) << args.dump();
      EXPECT_TRUE(fake_.requests().empty());
      continue;
    }
    ASSERT_TRUE(a.ok) << args.dump() << ": " << a.text;
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, c.answer);
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    json sent = json::parse(log[0].body);
    // No case name has an inner space, so a space here would mean the padding was not trimmed
    // before sending.
    EXPECT_EQ(sent["name"].get<std::string>().find(' '), std::string::npos);
  }

  fake_.clear_requests();
  // Surrounding spaces of the name are trimmed and inner ones kept.
  Answer a = run("schedules_save", {{"id", 7}, {"input", input({}, "  Backups at night ")}});
  ASSERT_TRUE(a.ok) << a.text;
  // The body is flat: the cron fields sit beside name and the flags, all in snake_case, with keys
  // in alphabetical order.
  EXPECT_EQ(fake_.requests().back().body,
            R"({"day_of_month":"1,15","day_of_week":"1-5","hour":"0-23","is_active":true,"minute":"*/5",)"
            R"("month":"*","name":"Backups at night","only_when_online":false})");
  // The answer holds the saved schedule, with the trimmed name.
  EXPECT_EQ(a.value()["name"], "Backups at night");
  EXPECT_EQ(a.value()["cron"]["minute"], "*/5");

  // The panel saved it but answered no id.
  script("POST", "/schedules", 200, {{"body", json{{"attributes", json{{"name", "x"}}}}}});
  EXPECT_EQ(run("schedules_save", {{"input", input()}}).value(), kNoScheduleId);
}

// Arguments that do not fit the command's types are refused with the shell's decoding wording
// before the command runs: a negative id, a missing cron or cron field, a string flag or a string
// id.
TEST_F(Schedules, InputIsReadByTheShell) {
  struct Case {
    json args;
    const char* message;
  } cases[] = {
      {{{"input", input()}, {"id", -1}},
       "invalid args `id` for command `schedules_save`: invalid value: integer `-1`, expected usize"},
      {{{"input", json{{"name", "n"}, {"isActive", true}, {"onlyWhenOnline", true}}}},
       "invalid args `input` for command `schedules_save`: missing field `cron`"},
      {{{"input",
         [] {
           json i = input();
           i["cron"].erase("hour");
           return i;
         }()}},
       "invalid args `input` for command `schedules_save`: missing field `hour`"},
      {{{"input",
         [] {
           json i = input();
           i["isActive"] = "yes";
           return i;
         }()}},
       "invalid args `input` for command `schedules_save`: invalid type: string \"yes\", expected a boolean"},
      {{{"id", "7"}},
       "invalid args `id` for command `schedules_run`: invalid type: string \"7\", expected u64"},
  };
  for (const Case& c : cases) {
    // Only the save cases carry an input.
    const char* command = c.args.contains("input") ? "schedules_save" : "schedules_run";
    Answer a = run(command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value(), c.message) << c.args.dump();
  }
  // None of these cases reached the panel.
  EXPECT_TRUE(fake_.requests().empty());
}

// Run and delete answer null, and run posts an empty body to /execute. Deleting 4 removes it from
// the list, and deleting it again gets the panel's 404 as the gone message.
TEST_F(Schedules, RunAndDeleteAnswerNullOnAnySuccess) {
  fake_.set("schedules", json{{"srv1", json::array({schedule(4), schedule(5)})}});
  Answer a = run("schedules_run", {{"id", 4}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(fake_.requests().back().method, "POST");
  EXPECT_EQ(fake_.requests().back().target, "/api/client/servers/srv1/schedules/4/execute");
  EXPECT_EQ(fake_.requests().back().body, "");
  a = run("schedules_delete", {{"id", 4}});
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(fake_.requests().back().method, "DELETE");
  EXPECT_EQ(fake_.requests().back().target, "/api/client/servers/srv1/schedules/4");
  json left = run("schedules_list").value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], 5);
  EXPECT_EQ(run("schedules_delete", {{"id", 4}}).value(), "Élément introuvable (supprimé entre-temps ?)");

  // The reply to run is not read, so even text that is not JSON still gives null.
  script("POST", "/schedules/5/execute", 200, {{"raw", "not json"}});
  EXPECT_EQ(run("schedules_run", {{"id", 5}}).text, "null");
  // A list answered with an empty 204 has no body to read.
  script("GET", "/schedules", 204);
  EXPECT_EQ(run("schedules_list").value(), "Réponse illisible : error decoding response body");

  struct Case {
    int status;
    const char* message;
  } cases[] = {
      {403, "Accès refusé : ce compte n'a pas la permission nécessaire sur ce serveur"},
      {429, "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant"},
      {500, "Le panel a répondu 500 Internal Server Error : x"},
  };
  // Each status is tried on run and on save, starting from a fresh default script.
  for (const Case& c : cases) {
    fake_.load(FakePanel::default_script());
    script("POST", "/schedules/5/execute", c.status, {{"body", envelope("x")}});
    script("POST", "/schedules", c.status, {{"body", envelope("x")}});
    EXPECT_EQ(run("schedules_run", {{"id", 5}}).value(), c.message);
    EXPECT_EQ(run("schedules_save", {{"input", input()}}).value(), c.message);
  }
  fake_.clear_requests();
  // A server identifier with a slash is refused without a request.
  EXPECT_EQ(run("schedules_delete", {{"identifier", "a/b"}, {"id", 1}}).value(),
            "Identifiant de serveur invalide");
  // An unknown panel is reported even though the identifier is empty too, so the panel is looked
  // up first.
  EXPECT_EQ(run("schedules_list", {{"panelId", "zz"}, {"identifier", ""}}).value(), "Panel inconnu");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
