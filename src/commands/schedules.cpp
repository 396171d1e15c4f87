// The schedule and task commands of one server: each reads its arguments, takes the panel's client, then
// asks the schedules or tasks module.
#include <boost/asio/awaitable.hpp>

#include "bridge/dispatcher.h"
#include "commands/server_command.h"
#include "monitor/panel_access.h"
#include "manage/schedules.h"
#include "manage/tasks.h"

namespace vorn {
namespace {

// Each handler here reads and checks all its arguments before asking for the panel's client, so a
// bad argument is refused without any call to the panel. A failed client lookup is refused with
// its own error.
Task<void> schedules_list_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await schedules_list(*client, s->identifier));
}

Task<void> schedules_save_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto id = arg_opt_uint(inv, "id");
  if (!id) co_return;
  // The lambda adapts read_schedule_input to the one-value reader that arg_record takes, through
  // read_value_as.
  auto input = arg_record<ScheduleInput>(inv, "input", [](const nlohmann::json& v) {
    return read_value_as<ScheduleInput>(v, read_schedule_input);
  });
  if (!input) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await schedules_save(*client, s->identifier, *id, std::move(*input)));
}

// Running and deleting a schedule take its id and answer null.
template <Task<Result<void>> (*Send)(const ApiClient&, std::string, std::uint64_t)>
Task<void> schedule_id_command(Invocation inv) {
  // Send is fixed at compile time, so schedules_run and schedules_delete below each get their own
  // instance of this handler. Both answer through the Result<void> overload, which resolves null.
  auto s = arg_server(inv);
  if (!s) co_return;
  auto id = arg_u64(inv, "id");
  if (!id) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await Send(*client, s->identifier, *id));
}

Task<void> tasks_save_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto schedule = arg_u64(inv, "schedule");
  if (!schedule) co_return;
  // The task id is read with the optional reader here, while the schedule id is read with arg_u64.
  auto task_id = arg_opt_uint(inv, "taskId");
  if (!task_id) co_return;
  auto input = arg_record<TaskInput>(
      inv, "input", [](const nlohmann::json& v) { return read_value_as<TaskInput>(v, read_task_input); });
  if (!input) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await tasks_save(*client, s->identifier, *schedule, *task_id, std::move(*input)));
}

Task<void> tasks_delete_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  // Unlike tasks_save, deletion reads taskId with arg_u64, the same reader as the schedule id.
  auto schedule = arg_u64(inv, "schedule");
  if (!schedule) co_return;
  auto task_id = arg_u64(inv, "taskId");
  if (!task_id) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await tasks_delete(*client, s->identifier, *schedule, *task_id));
}

}  // namespace

VORN_COMMAND(schedules_list, schedules_list_command);
VORN_COMMAND(schedules_save, schedules_save_command);
// Run and delete differ only in the module function passed as Send.
VORN_COMMAND(schedules_run, schedule_id_command<schedules_run>);
VORN_COMMAND(schedules_delete, schedule_id_command<schedules_delete>);
VORN_COMMAND(tasks_save, tasks_save_command);
VORN_COMMAND(tasks_delete, tasks_delete_command);

}  // namespace vorn
