#pragma once
// A server's schedules on the panel: the list with their tasks, saving one (created without an id, updated
// with one), running one at once and deleting one. Records are read member by member; a schedule without a
// usable id is refused.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/panel_client.h"
#include "manage/tasks.h"
#include "util/asio_fwd.h"
#include "util/json_read.h"
#include "util/result.h"

namespace vorn {

inline constexpr const char* kScheduleWithoutId = "Tâche planifiée sans identifiant";

struct Cron {
  std::string minute = "*";
  std::string hour = "*";
  std::string day_of_month = "*";
  std::string month = "*";
  std::string day_of_week = "*";
};

struct ServerSchedule {
  std::uint64_t id = 0;
  std::string name;
  Cron cron;
  bool is_active = false;
  bool is_processing = false;
  bool only_when_online = false;
  std::optional<std::string> last_run_at;
  std::optional<std::string> next_run_at;
  std::vector<ScheduleTask> tasks;
};

struct ScheduleInput {
  std::string name;
  Cron cron;
  bool is_active = false;
  bool only_when_online = false;
};

// {"name","cron":{five texts},"isActive","onlyWhenOnline"}, every member required.
ScheduleInput read_schedule_input(JsonIn& in);

// One panel record, or kScheduleWithoutId.
Result<ServerSchedule> schedule_from(const nlohmann::json& record);
// The page's form: id, name, cron, isActive, isProcessing, onlyWhenOnline, lastRunAt, nextRunAt, tasks.
void schedule_json(const ServerSchedule& s, std::string& out);

// The body sent for `input`: the cron fields checked in order, then the name (trimmed).
Result<nlohmann::json> schedule_body(const ScheduleInput& input);

Task<Result<std::string>> schedules_list(const ApiClient& c, std::string identifier);
Task<Result<std::string>> schedules_save(const ApiClient& c, std::string identifier,
                                         std::optional<std::uint64_t> id, ScheduleInput input);
Task<Result<void>> schedules_run(const ApiClient& c, std::string identifier, std::uint64_t id);
Task<Result<void>> schedules_delete(const ApiClient& c, std::string identifier, std::uint64_t id);

}  // namespace vorn
