#pragma once
// The tasks of a schedule: the record read from the panel (member by member, never refused), the page's
// form of it, their order inside a schedule, and saving or deleting one task.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/json_read.h"
#include "util/result.h"

namespace vorn {

struct ScheduleTask {
  std::uint64_t id = 0;
  std::uint32_t sequence_id = 0;
  std::string action;
  std::string payload;
  std::uint32_t time_offset = 0;  // seconds
  bool continue_on_failure = false;
  bool is_queued = false;
};

// A task as the page sends it.
struct TaskInput {
  std::string action;
  std::string payload;
  std::uint32_t time_offset = 0;
  bool continue_on_failure = false;
  std::optional<std::uint32_t> sequence_id;
};

// {"action","payload","timeOffset","continueOnFailure"[,"sequenceId"]}, or the same values as an array.
TaskInput read_task_input(JsonIn& in);

// One panel record ({"attributes": {...}}); whatever is missing or mistyped takes its default.
ScheduleTask task_from(const nlohmann::json& record);
// {"id","sequenceId","action","payload","timeOffset","continueOnFailure","isQueued"}
nlohmann::ordered_json task_object(const ScheduleTask& t);
// Ascending sequence ids; equal ones keep the panel's order.
void order_tasks(std::vector<ScheduleTask>& tasks);

// The body sent for `input`, its action and payload checked first, then its time offset.
Result<nlohmann::json> task_body(const TaskInput& input);

// Creates a task (no task id) or updates one; answers the saved task.
Task<Result<std::string>> tasks_save(const ApiClient& c, std::string identifier, std::uint64_t schedule,
                                     std::optional<std::uint64_t> task_id, TaskInput input);
Task<Result<void>> tasks_delete(const ApiClient& c, std::string identifier, std::uint64_t schedule,
                                std::uint64_t task_id);

}  // namespace vorn
