#pragma once
// The automation runner's shared state: the automations in force, the runs in progress with their cancel
// flags, the last status of every automation run since start-up, the schedule's last fired minutes and the
// page's local UTC offset. Each part sits behind a lock of its own; the only nesting is the schedule
// tick's, last_fired_mu before automations_mu (read side).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alerts/context.h"
#include "alerts/webhook.h"
#include "automations/automation.h"
#include "util/asio_fwd.h"
#include "util/clock.h"
#include "util/result.h"

namespace vorn {

struct Monitor;

// One status report of a run; the same `at` (its start) in every report of one run.
struct RunStatus {
  std::uint64_t at = 0;
  bool running = false;
  bool ok = true;
  std::optional<std::uint32_t> step;  // 0-based; absent after success
  std::string message;
  std::string reason;  // "manuel", "programmé" or "alerte"

  bool operator==(const RunStatus&) const = default;
};

inline constexpr std::string_view kReasonManual = "manuel";
inline constexpr std::string_view kReasonSchedule = "programmé";
inline constexpr std::string_view kReasonAlert = "alerte";

// What a run tells the shell; wired by the setup step. Either may be empty.
struct RunnerEffects {
  // The event "automation-status" to every page: the payload [id, status].
  std::function<void(std::string_view id, const RunStatus& status)> status;
  // A desktop notification (translated by the shell when the page is in English).
  std::function<void(std::string_view title, std::string_view body)> notify;
};

struct Runner {
  static constexpr std::string_view state_key = "state";

  std::shared_ptr<Clock> clock = system_clock();
  // Absent: power steps announce nothing, webhook steps fail, runs leave no event in the log.
  std::shared_ptr<Monitor> monitor;
  RunnerEffects effects;

  mutable std::shared_mutex automations_mu;
  std::vector<Automation> automations;

  std::mutex cancel_mu;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> cancel_flags;

  mutable std::mutex statuses_mu;
  std::unordered_map<std::string, RunStatus> statuses;

  std::mutex last_fired_mu;
  std::unordered_map<std::string, std::int64_t> last_fired;

  std::atomic<std::int32_t> local_offset_minutes{0};
};

// A copy of the automations in force.
std::vector<Automation> automations_snapshot(const Runner& runner);
// Puts `list` in force; runs in progress, flags, statuses and fired minutes stay as they are.
void replace_automations(Runner& runner, std::vector<Automation> list);

// Starts a run of the automation `id` as a task of its own and returns at once; `reason` is the trigger's
// label. Refused with "Automatisation introuvable", or "« {} » est déjà en cours" while a run of it is in
// progress. `enabled` is not consulted.
Result<void> start_run(const std::shared_ptr<Runner>& runner, std::string_view id, std::string_view reason,
                       std::optional<AlertContext> context = std::nullopt);
// Starts every enabled automation triggered by the rule `rule_id`, with the label "alerte"; refusals are
// dropped.
void start_alert_automations(const std::shared_ptr<Runner>& runner, std::string_view rule_id,
                             const AlertContext& context);
// Sets the cancel flag of the run in progress; false when none is.
bool stop_run(Runner& runner, std::string_view id);
// Clamped to -840..840.
void set_local_offset(Runner& runner, std::int32_t minutes);

// The statuses of the runs since start-up.
std::unordered_map<std::string, RunStatus> statuses_snapshot(const Runner& runner);
// {"at","running","ok","step","message","reason"}, compact, in this order.
void write_run_status(const RunStatus& status, std::string& out);
// {"automations":[...],"status":{id: status, ...}}
std::string automations_reply(const std::vector<Automation>& list,
                              const std::unordered_map<std::string, RunStatus>& statuses);

// "{server}" then "{alert}" replaced by the context's texts (empty without one), then trimmed.
std::string fill_placeholders(std::string_view text, const std::optional<AlertContext>& context);
// The event of a webhook step: titled after the automation, its message with the placeholders filled, and
// for Discord the same with the server's name and the alert's text as literal text, not markup, since they
// come from the panel and the game server.
WebhookEvent automation_event(std::string_view name, std::string_view message,
                              const std::optional<AlertContext>& context, std::uint64_t at);

// The local minute of the schedule: day and minute of the day in the page's time zone.
struct LocalMinute {
  int minute_of_day = 0;    // 0..1439
  int weekday = 0;          // 0 Monday .. 6 Sunday
  std::int64_t number = 0;  // local minutes since the epoch
};
LocalMinute local_minute(std::uint64_t unix_seconds, std::int32_t offset_minutes);
// The enabled scheduled automations due in `now`, in list order, not yet fired in that local minute;
// their entries of `last_fired` are set to it.
std::vector<std::string> due_schedules(const std::vector<Automation>& list, const LocalMinute& now,
                                       std::unordered_map<std::string, std::int64_t>& last_fired);
// One check of the schedule: starts what is due, with the label "programmé".
void schedule_check(const std::shared_ptr<Runner>& runner);
// Every 15 seconds after the end of the previous check, for as long as the runner lives.
Task<void> schedule_tick(std::weak_ptr<Runner> runner, std::shared_ptr<Clock> clock);
void start_schedule_tick(const std::shared_ptr<Runner>& runner);

}  // namespace vorn
