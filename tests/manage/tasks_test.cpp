// The tasks of a schedule as the page calls them: the action and payload rules, the time-offset limit, the
// sequence id sent only within range, the paths of creation and update, and the lenient task record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "manage/managed_server.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// These are the user-facing refusal texts, compared verbatim with what the command returns.
constexpr const char* kOneLine = "La commande doit tenir sur une ligne et ne pas être vide";
constexpr const char* kPower = "Action d'alimentation inconnue";
constexpr const char* kKind = "Type de tâche inconnu";
constexpr const char* kOffset = "Le délai d'une tâche est limité à 900 secondes";

// Builds the camelCase task input the page sends, with continueOnFailure always true. The marker
// "<absent>" leaves sequenceId out, so that null and the numbers can still be tested as real
// values.
json task_input(const std::string& action, const std::string& payload, json offset = 0,
                json sequence = "<absent>") {
  json t{{"action", action}, {"payload", payload}, {"timeOffset", offset}, {"continueOnFailure", true}};
  // Only the exact marker string is dropped; null or any number is written into the input.
  if (!(sequence.is_string() && sequence == "<absent>")) t["sequenceId"] = sequence;
  return t;
}

// Schedule 4 on srv1 starts with task 3 at sequence 1 and task 0 at sequence 2.
class Tasks : public ManagedServer {
 protected:
  void SetUp() override {
    // The base fixture sets up fake_ first, and the schedules are then replaced on it.
    ManagedServer::SetUp();
    json s{
        {"id", 4},
        {"name", "S"},
        {"relationships",
         {{"tasks",
           {{"data",
             json::array({json{{"attributes", {{"id", 3}, {"sequence_id", 1}, {"action", "backup"}}}},
                          json{{"attributes", {{"id", 0}, {"sequence_id", 2}, {"action", "backup"}}}}})}}}}}};
    fake_.set("schedules", json{{"srv1", json::array({s})}});
  }
};

TEST_F(Tasks, SaveChecksActionThenOffsetAndSendsASortedBody) {
  // A power payload must be exactly start, stop, restart or kill. A command must be one non-blank
  // line, where NBSP counts as blank, and it is sent untrimmed; a backup payload is trimmed at
  // both ends but keeps its inner newline. The action is checked before the offset, and 900 passes
  // where 901 fails. A sequenceId is sent only from 1 to 100, while null, 0 and 101 are dropped.
  // Body keys are snake_case and sorted.
  struct Case {
    json input;
    const char* answer;  // a message, or the body that was sent
  } cases[] = {
      {task_input("power", "start"),
       R"({"action":"power","continue_on_failure":true,"payload":"start","time_offset":0})"},
      {task_input("power", "stop"), nullptr},
      {task_input("power", "restart"), nullptr},
      {task_input("power", "kill"), nullptr},
      {task_input("power", "START"), kPower},
      {task_input("power", " stop"), kPower},
      {task_input("power", "halt"), kPower},
      {task_input("command", "say hi\n"), kOneLine},
      {task_input("command", "say\rhi"), kOneLine},
      {task_input("command", ""), kOneLine},
      {task_input("command", " \t\xC2\xA0"), kOneLine},
      {task_input("command", "  say hi  "),
       R"({"action":"command","continue_on_failure":true,"payload":"  say hi  ","time_offset":0})"},
      {task_input("backup", "  "),
       R"({"action":"backup","continue_on_failure":true,"payload":"","time_offset":0})"},
      {task_input("backup", " *.log\nlogs/ "),
       R"({"action":"backup","continue_on_failure":true,"payload":"*.log\nlogs/","time_offset":0})"},
      {task_input("Command", "say"), kKind},
      {task_input("", "say"), kKind},
      {task_input("backups", "", 901), kKind},
      {task_input("power", "halt", 901), kPower},
      {task_input("command", "say", 900),
       R"({"action":"command","continue_on_failure":true,"payload":"say","time_offset":900})"},
      {task_input("command", "say", 901), kOffset},
      {task_input("backup", "", 4294967295), kOffset},
      {task_input("backup", "", 0, nullptr),
       R"({"action":"backup","continue_on_failure":true,"payload":"","time_offset":0})"},
      {task_input("backup", "", 0, 0),
       R"({"action":"backup","continue_on_failure":true,"payload":"","time_offset":0})"},
      {task_input("backup", "", 0, 101),
       R"({"action":"backup","continue_on_failure":true,"payload":"","time_offset":0})"},
      {task_input("backup", "", 0, 1),
       R"({"action":"backup","continue_on_failure":true,"payload":"","sequence_id":1,"time_offset":0})"},
      {task_input("backup", "", 5, 100),
       R"({"action":"backup","continue_on_failure":true,"payload":"","sequence_id":100,"time_offset":5})"},
  };
  for (const Case& c : cases) {
    fake_.clear_requests();
    Answer a = run("tasks_save", {{"schedule", 4}, {"input", c.input}});
    // A text not starting with '{' is a message; nullptr means the save must succeed, with the
    // body left unchecked.
    bool message = c.answer && c.answer[0] != '{';
    if (message) {
      EXPECT_EQ(a.value(), c.answer) << c.input.dump();
      // A refused input sends no request at all.
      EXPECT_TRUE(fake_.requests().empty());
      continue;
    }
    ASSERT_TRUE(a.ok) << c.input.dump() << ": " << a.text;
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/api/client/servers/srv1/schedules/4/tasks");
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    if (c.answer) {
      EXPECT_EQ(log[0].body, c.answer) << c.input.dump();
    }
  }
}

TEST_F(Tasks, TaskIdChoosesBetweenCreationAndUpdate) {
  // An absent or null taskId creates the task by posting to tasks, while any number, 0 included,
  // updates it by posting to tasks/<id>.
  struct Case {
    json task_id;  // "<absent>" leaves it out
    const char* target;
  } cases[] = {
      {"<absent>", "/api/client/servers/srv1/schedules/4/tasks"},
      {nullptr, "/api/client/servers/srv1/schedules/4/tasks"},
      {3, "/api/client/servers/srv1/schedules/4/tasks/3"},
      {0, "/api/client/servers/srv1/schedules/4/tasks/0"},
  };
  for (const Case& c : cases) {
    json args{{"schedule", 4}, {"input", task_input("command", "say", 30, 2)}};
    if (!(c.task_id.is_string() && c.task_id == "<absent>")) args["taskId"] = c.task_id;
    Answer a = run("tasks_save", args);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(fake_.requests().back().target, c.target);
    EXPECT_EQ(a.value()["payload"], "say");
    EXPECT_EQ(a.value()["timeOffset"], 30);
  }
  // The list shows what was saved, the tasks in sequence order.
  json tasks = run("schedules_list").value()[0]["tasks"];
  // Two tasks at the start plus the two creations make 4; the passes with ids 3 and 0 changed
  // existing tasks.
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0]["id"], 3);  // updated: sequence 2, kept before the later ones of sequence 2
  EXPECT_EQ(tasks[0]["action"], "command");

  Answer a = run("tasks_delete", {{"schedule", 4}, {"taskId", 3}});
  ASSERT_TRUE(a.ok) << a.text;
  // A successful delete answers with the text "null".
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(fake_.requests().back().method, "DELETE");
  EXPECT_EQ(fake_.requests().back().target, "/api/client/servers/srv1/schedules/4/tasks/3");
  EXPECT_EQ(fake_.requests().back().body, "");
  EXPECT_EQ(run("schedules_list").value()[0]["tasks"].size(), 3u);
  // Deleting task 3 again, or deleting from the unknown schedule 9, gives the vanished-item
  // message.
  EXPECT_EQ(run("tasks_delete", {{"schedule", 4}, {"taskId", 3}}).value(),
            "Élément introuvable (supprimé entre-temps ?)");
  EXPECT_EQ(run("tasks_delete", {{"schedule", 9}, {"taskId", 0}}).value(),
            "Élément introuvable (supprimé entre-temps ?)");
}

TEST_F(Tasks, RepliesAreReadMemberByMember) {
  // The saved-task reply is read leniently. A missing attributes member or an array reply gives
  // all defaults. Out-of-range numbers wrap modulo 2^32, so 4294967298 reads as 2 and 4294967296
  // as 0. The string "true" for is_queued, a negative id, a fraction, and a number or null where
  // text is expected all give defaults.
  struct Case {
    std::string raw;
    const char* answer;
  } cases[] = {
      {R"({"object":"schedule_task"})",
       R"({"id":0,"sequenceId":0,"action":"","payload":"","timeOffset":0,"continueOnFailure":false,"isQueued":false})"},
      {R"([])",
       R"({"id":0,"sequenceId":0,"action":"","payload":"","timeOffset":0,"continueOnFailure":false,"isQueued":false})"},
      {R"({"attributes":{"id":9,"sequence_id":4294967298,"action":"power","payload":"kill","time_offset":4294967296,)"
       R"("continue_on_failure":true,"is_queued":"true"}})",
       R"({"id":9,"sequenceId":2,"action":"power","payload":"kill","timeOffset":0,"continueOnFailure":true,"isQueued":false})"},
      {R"({"attributes":{"id":-1,"sequence_id":1.5,"action":5,"payload":null,"time_offset":"3","continue_on_failure":1}})",
       R"({"id":0,"sequenceId":0,"action":"","payload":"","timeOffset":0,"continueOnFailure":false,"isQueued":false})"},
  };
  for (const Case& c : cases) {
    // Each pass reloads the default script before scripting its own POST reply.
    fake_.load(FakePanel::default_script());
    script("POST", "/schedules/4/tasks", 200, {{"raw", c.raw}});
    Answer a = run("tasks_save", {{"schedule", 4}, {"input", task_input("backup", "")}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, c.answer) << c.raw;
  }
  fake_.load(FakePanel::default_script());
  // A 204 with no body cannot be decoded and gives the unreadable-reply message.
  script("POST", "/schedules/4/tasks", 204);
  EXPECT_EQ(run("tasks_save", {{"schedule", 4}, {"input", task_input("backup", "")}}).value(),
            "Réponse illisible : error decoding response body");
  // A 403 maps to the access-denied text rather than to the envelope's "x".
  script("DELETE", "/schedules/4/tasks/1", 403, {{"body", envelope("x")}});
  EXPECT_EQ(run("tasks_delete", {{"schedule", 4}, {"taskId", 1}}).value(),
            "Accès refusé : ce compte n'a pas la permission nécessaire sur ce serveur");
}

TEST_F(Tasks, ArgumentsAreReadInOrderAndCheckedBeforeSending) {
  // Argument errors name the argument and the command: schedule must fit u64, taskId usize, and
  // timeOffset and sequenceId u32, while continueOnFailure is required. panelId is checked before
  // the identifier. The identifier is checked before the unknown "halt" action, and an empty
  // identifier is refused on delete.
  struct Case {
    const char* command;
    json args;
    const char* message;
  } cases[] = {
      {"tasks_save",
       {{"schedule", -4}, {"input", task_input("backup", "")}},
       "invalid args `schedule` for command `tasks_save`: invalid value: integer `-4`, expected u64"},
      {"tasks_save",
       {{"schedule", 4}, {"taskId", 1.5}, {"input", task_input("backup", "")}},
       "invalid args `taskId` for command `tasks_save`: invalid type: floating point `1.5`, expected usize"},
      {"tasks_save",
       {{"schedule", 4}, {"input", task_input("backup", "", 4294967296)}},
       "invalid args `input` for command `tasks_save`: invalid value: integer `4294967296`, expected u32"},
      {"tasks_save",
       {{"schedule", 4}, {"input", task_input("backup", "", -1)}},
       "invalid args `input` for command `tasks_save`: invalid value: integer `-1`, expected u32"},
      {"tasks_save",
       {{"schedule", 4}, {"input", json{{"action", "backup"}, {"payload", ""}, {"timeOffset", 0}}}},
       "invalid args `input` for command `tasks_save`: missing field `continueOnFailure`"},
      {"tasks_save",
       {{"schedule", 4}, {"input", task_input("backup", "", 0, 4294967296)}},
       "invalid args `input` for command `tasks_save`: invalid value: integer `4294967296`, expected u32"},
      {"tasks_delete",
       {{"schedule", 4}},
       "invalid args `taskId` for command `tasks_delete`: command tasks_delete missing required key taskId"},
      {"tasks_save",
       {{"identifier", "a b"}, {"schedule", 4}, {"input", task_input("halt", "")}},
       "Identifiant de serveur invalide"},
      {"tasks_save",
       {{"panelId", "zz"}, {"identifier", "a b"}, {"schedule", 4}, {"input", task_input("halt", "")}},
       "Panel inconnu"},
      {"tasks_delete",
       {{"identifier", ""}, {"schedule", 4}, {"taskId", 1}},
       "Identifiant de serveur invalide"},
  };
  for (const Case& c : cases) {
    Answer a = run(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value(), c.message) << c.args.dump();
  }
  // Not one of these cases reached the fake panel.
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
