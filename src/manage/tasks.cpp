/*
 * Converts a schedule task between three forms: the page's input read from JSON, the panel's
 * record, and the object the page receives. read_task_input fills a TaskInput, and task_body
 * checks it and builds the panel's request body. tasks_save posts that body to the schedule's
 * tasks path, adding the task id when updating, and answers the panel's reply passed through
 * task_from and then task_object. tasks_delete sends a DELETE to the same path with the task id.
 */
#include "manage/tasks.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "api/request.h"
#include "manage/members.h"
#include "manage/request.h"
#include "util/text.h"

namespace vorn {

namespace {

using nlohmann::json;

// Upper bound in seconds for a task's time offset, checked by task_body only after the action and
// payload have passed.
constexpr std::uint32_t kMaxOffset = 900;
// Ceiling passed to j.unsigned_int for the u32 members; the reads then narrow the value to
// std::uint32_t.
constexpr std::uint32_t kU32 = std::numeric_limits<std::uint32_t>::max();

// For example, schedule 12 gives "/schedules/12/tasks"; server_url then places it under the
// server.
std::string tasks_path(std::uint64_t schedule) {
  return "/schedules/" + std::to_string(schedule) + "/tasks";
}

}  // namespace

TaskInput read_task_input(JsonIn& in) {
  TaskInput t;
  read_struct(in, "TaskInput",
              {{"action", true, [&](JsonIn& j) { t.action = j.string(); }},
               {"payload", true, [&](JsonIn& j) { t.payload = j.string(); }},
               {"timeOffset", true,
                [&](JsonIn& j) { t.time_offset = static_cast<std::uint32_t>(j.unsigned_int(kU32, "u32")); }},
               {"continueOnFailure", true, [&](JsonIn& j) { t.continue_on_failure = j.boolean(); }},
               {"sequenceId", false, [&](JsonIn& j) {
                  // The member is optional and may be null. Null resets the id, so task_body
                  // leaves sequence_id out of the body.
                  if (j.take_null())
                    t.sequence_id.reset();
                  else
                    t.sequence_id = static_cast<std::uint32_t>(j.unsigned_int(kU32, "u32"));
                }}});
  return t;
}

ScheduleTask task_from(const json& record) {
  ScheduleTask t;
  // A record without "attributes" yields an all-default task: id 0, sequence 0 and empty action
  // and payload.
  const json* a = members::find(record, "attributes");
  if (!a) return t;
  if (auto id = members::u64(*a, "id")) t.id = *id;
  if (auto seq = members::u64(*a, "sequence_id")) t.sequence_id = static_cast<std::uint32_t>(*seq);
  members::text(*a, "action", t.action);
  members::text(*a, "payload", t.payload);
  if (auto off = members::u64(*a, "time_offset")) t.time_offset = static_cast<std::uint32_t>(*off);
  t.continue_on_failure = members::is_true(*a, "continue_on_failure");
  t.is_queued = members::is_true(*a, "is_queued");
  return t;
}

// ordered_json keeps insertion order, so dump() writes the members in the order the header lists.
nlohmann::ordered_json task_object(const ScheduleTask& t) {
  nlohmann::ordered_json o;
  o["id"] = t.id;
  o["sequenceId"] = t.sequence_id;
  o["action"] = t.action;
  o["payload"] = t.payload;
  o["timeOffset"] = t.time_offset;
  o["continueOnFailure"] = t.continue_on_failure;
  o["isQueued"] = t.is_queued;
  return o;
}

void order_tasks(std::vector<ScheduleTask>& tasks) {
  // stable_sort keeps the panel's order among equal ids; sequence ids 2, 1, 2 become 1, 2, 2, and
  // the two 2s stay in their original order.
  std::stable_sort(tasks.begin(), tasks.end(), [](const ScheduleTask& a, const ScheduleTask& b) {
    return a.sequence_id < b.sequence_id;
  });
}

// Returns the first failure: action and payload rules first, then the offset. Only the actions
// "command", "power" and "backup" are accepted.
Result<json> task_body(const TaskInput& input) {
  std::string payload = input.payload;
  if (input.action == "command") {
    // "say hi\n" fails because it spans more than one line, and "   " fails because it is empty
    // once trimmed.
    bool one_line = input.payload.find_first_of("\r\n") == std::string::npos;
    if (!one_line || trim_white_space(input.payload).empty())
      return fail("La commande doit tenir sur une ligne et ne pas être vide");
  } else if (input.action == "power") {
    const std::string& p = input.payload;
    if (p != "start" && p != "stop" && p != "restart" && p != "kill")
      return fail("Action d'alimentation inconnue");
  } else if (input.action == "backup") {
    // A backup payload is only trimmed, so an empty one is accepted.
    payload = std::string(trim_white_space(input.payload));
  } else {
    return fail("Type de tâche inconnu");
  }
  // An offset of 900 passes; 901 fails.
  if (input.time_offset > kMaxOffset) return fail("Le délai d'une tâche est limité à 900 secondes");
  json body{{"action", input.action},
            {"continue_on_failure", input.continue_on_failure},
            {"payload", payload},
            {"time_offset", input.time_offset}};
  // The panel numbers tasks from 1 to 100; any other number is left for it to choose.
  if (input.sequence_id && *input.sequence_id >= 1 && *input.sequence_id <= 100)
    body["sequence_id"] = *input.sequence_id;
  return body;
}

Task<Result<std::string>> tasks_save(const ApiClient& c, std::string identifier, std::uint64_t schedule,
                                     std::optional<std::uint64_t> task_id, TaskInput input) {
  // Schedule 12 with task id 7 gives "/schedules/12/tasks/7". Without a task id the POST goes to
  // the collection, which creates a task.
  std::string suffix = tasks_path(schedule);
  if (task_id) suffix += "/" + std::to_string(*task_id);
  auto url = server_url(c, identifier, suffix);
  // The address is checked before the body, so a bad identifier is reported even when the input is
  // also invalid.
  if (!url) co_return std::move(url).take_error();
  auto body = task_body(input);
  if (!body) co_return std::move(body).take_error();
  auto reply = co_await manage_request_json(c, json_request("POST", std::move(*url), *body));
  if (!reply) co_return std::move(reply).take_error();
  // Members missing from the reply take task_from's defaults rather than failing the save.
  co_return task_object(task_from(*reply)).dump();
}

Task<Result<void>> tasks_delete(const ApiClient& c, std::string identifier, std::uint64_t schedule,
                                std::uint64_t task_id) {
  auto url = server_url(c, identifier, tasks_path(schedule) + "/" + std::to_string(task_id));
  if (!url) co_return std::move(url).take_error();
  // The request's own result, success or error, is passed on unchanged.
  co_return co_await manage_request(c, bodiless_request("DELETE", std::move(*url)));
}

}  // namespace vorn
