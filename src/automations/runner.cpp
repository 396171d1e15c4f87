/*
 * Carries out automation runs and the schedule that starts them. start_run copies the automation's
 * steps into a Run, registers its cancel flag under cancel_mu and spawns run_automation.
 * run_automation steps through run_step in order, reporting each step with emit_run_status, and at
 * the end clears the flag, logs the outcome and reports the final status. stop_run only sets that
 * flag, which is read between steps and inside the one-second sleep slices. Separately,
 * schedule_tick wakes every 15 seconds, and schedule_check starts whatever due_schedules finds due
 * in the current local minute.
 */
#include "automations/runner.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "alerts/state.h"
#include "alerts/webhook.h"
#include "api/power.h"
#include "api/request.h"
#include "api/servers.h"
#include "monitor/events.h"
#include "monitor/monitor.h"
#include "monitor/panel_access.h"
#include "util/runtime.h"
#include "util/text.h"

namespace vorn {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kTickPeriod{15};
constexpr std::chrono::seconds kWaitForPoll{5};

// What one run owns from its start to its end.
struct Run {
  // Keeps the Runner alive for as long as the detached run task exists.
  std::shared_ptr<Runner> runner;
  std::string id;
  std::string name;  // trimmed
  std::string reason;
  std::uint64_t at = 0;
  std::vector<Step> steps;
  std::optional<AlertContext> context;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// The status is stored under statuses_mu and the shell effect is called after the lock is
// released.
void emit_run_status(Runner& runner, const std::string& id, const RunStatus& status) {
  {
    std::lock_guard lk(runner.statuses_mu);
    runner.statuses[id] = status;
  }
  if (runner.effects.status) runner.effects.status(id, status);
}

// Sleeps in slices of at most a second, so that a stop takes effect within about a second.
Task<Result<void>> sleep_cancellable(Clock& clock, std::chrono::milliseconds duration,
                                     const std::atomic<bool>& cancel) {
  // A zero duration returns success at once without reading the flag. Otherwise, 2.5 s is slept as
  // 1 s, 1 s and 0.5 s, with the flag checked before each slice.
  auto remaining = duration;
  while (remaining.count() > 0) {
    if (cancel.load()) co_return fail("arrêtée");
    auto slice = std::min<std::chrono::milliseconds>(remaining, 1s);
    co_await clock.sleep_until(clock.mono_now() + slice);
    remaining -= slice;
  }
  co_return Result<void>{};
}

Result<std::pair<std::string, std::string>> resolve_target(const Target& t,
                                                           const std::optional<AlertContext>& context) {
  // A target with either text set is used as written. Only a target with both texts empty falls
  // back to the alert's server, and it fails when there is no alert context.
  if (!t.panel_id.empty() || !t.identifier.empty()) return std::make_pair(t.panel_id, t.identifier);
  if (context) return std::make_pair(context->panel_id, context->identifier);
  return fail("pas de serveur d'alerte (lancement manuel)");
}

http::Request command_request(const ApiClient& c, const std::string& identifier, const std::string& text) {
  nlohmann::json body;
  body["command"] = text;
  return json_request("POST", client_url(c, fmt::format("/servers/{}/command", identifier)), body);
}

Task<Result<void>> run_command(const Run& run, const CommandStep& s) {
  auto target = resolve_target(s.target, run.context);
  if (!target) co_return std::move(target).take_error();
  std::string text = fill_placeholders(s.command, run.context);
  auto client = co_await client_for_panel(target->first);
  if (!client) co_return std::move(client).take_error();
  if (auto r = check_server_identifier(target->second); !r) co_return r;
  // Checked after the placeholders are filled, because a server name or alert text put into the
  // command may contain a line break.
  if (text.find_first_of("\r\n") != std::string::npos) co_return fail("La commande doit tenir sur une ligne");
  // Built before the wait: temporaries of an awaited expression would have to live in the frame.
  http::Request req = command_request(*client, target->second, text);
  auto reply = co_await send_request(*client, std::move(req), kKeyRefused, "Serveur introuvable");
  if (!reply) {
    // Any send error whose text contains 502 is reported as a stopped server; every other error
    // passes through unchanged.
    if (reply.error().find("502") != std::string::npos)
      co_return fail("Le serveur est arrêté : la commande n'a pas été reçue");
    co_return std::move(reply).take_error();
  }
  co_return Result<void>{};
}

Task<Result<void>> run_power(const Run& run, const PowerStep& s) {
  auto target = resolve_target(s.target, run.context);
  if (!target) co_return std::move(target).take_error();
  auto client = co_await client_for_panel(target->first);
  if (!client) co_return std::move(client).take_error();
  std::string signal(power_signal_text(s.signal));
  // The signal is announced to the monitor before it is sent. Without a monitor the step still
  // sends it.
  if (run.runner->monitor) note_intended_action(*run.runner->monitor, target->first, target->second, signal);
  co_return co_await send_power_signal(*client, target->second, signal);
}

Task<Result<void>> run_wait_for(const Run& run, const WaitForStep& s) {
  auto target = resolve_target(s.target, run.context);
  if (!target) co_return std::move(target).take_error();
  const char* wanted = s.state == WaitForState::Running ? "running" : "offline";
  // Only the time slept is counted in waited, not the time spent polling. With timeout_secs 12,
  // polls happen after 0, 5, 10 and 12 s of sleep, and the step fails after the last one. With 0,
  // there is a single poll.
  std::chrono::milliseconds waited{0}, limit = std::chrono::seconds(s.timeout_secs);
  for (;;) {
    // A poll that fails counts as a state that differs.
    if (auto client = co_await client_for_panel(target->first);
        client && check_server_identifier(target->second)) {
      auto stats = co_await fetch_resources(*client, target->second);
      if (stats && stats->current_state == wanted) co_return Result<void>{};
    }
    if (waited >= limit)
      co_return fail(fmt::format("le serveur n'a pas {} après {} s",
                                 s.state == WaitForState::Running ? "démarré" : "arrêté", s.timeout_secs));
    // The last slice is shortened so the final poll lands on the limit exactly.
    auto slice = std::min<std::chrono::milliseconds>(limit - waited, kWaitForPoll);
    if (auto r = co_await sleep_cancellable(*run.runner->clock, slice, *run.cancel); !r) co_return r;
    waited += slice;
  }
}

Task<Result<void>> run_webhook(const Run& run, const WebhookStep& s) {
  auto monitor = run.runner->monitor;
  if (!monitor) co_return fail("surveillance indisponible");
  // The webhook is looked up in the alert book as it stands when the step runs, so a webhook
  // removed since validation fails here.
  AlertBook book = alert_book_snapshot(*monitor->alerts);
  auto hook = std::find_if(book.webhooks.begin(), book.webhooks.end(),
                           [&](const Webhook& w) { return w.id == s.webhook_id; });
  if (hook == book.webhooks.end()) co_return fail("webhook introuvable");
  auto state = monitor->alerts;
  co_return co_await send_webhook(
      *state, *run.runner->clock, *hook,
      automation_event(run.name, s.message, run.context, run.runner->clock->unix_now()));
}

Task<Result<void>> run_step(const Run& run, const Step& step) {
  if (auto* c = std::get_if<CommandStep>(&step)) co_return co_await run_command(run, *c);
  if (auto* p = std::get_if<PowerStep>(&step)) co_return co_await run_power(run, *p);
  if (auto* w = std::get_if<WaitStep>(&step))
    co_return co_await sleep_cancellable(*run.runner->clock, std::chrono::seconds(w->seconds), *run.cancel);
  if (auto* f = std::get_if<WaitForStep>(&step)) co_return co_await run_wait_for(run, *f);
  if (auto* h = std::get_if<WebhookStep>(&step)) co_return co_await run_webhook(run, *h);
  // NotifyStep is the only alternative left. With no notify effect wired, the step succeeds
  // without doing anything.
  const auto& n = std::get<NotifyStep>(step);
  if (run.runner->effects.notify)
    run.runner->effects.notify(fmt::format("⚙ {}", run.name), fill_placeholders(n.message, run.context));
  co_return Result<void>{};
}

// The event-log entry of a finished run, named after the first server a step acts on.
void log_run(const Run& run, const std::string& message) {
  Monitor& m = *run.runner->monitor;
  std::string panel_id, identifier;
  // The event is named after the first step whose target resolves. Steps without a target, and
  // empty targets in a run without an alert, are skipped; if none resolves, both texts stay empty.
  for (const Step& s : run.steps) {
    const Target* t = step_target(s);
    if (!t) continue;
    if (auto r = resolve_target(*t, run.context)) {
      std::tie(panel_id, identifier) = *r;
      break;
    }
  }
  Event e;
  e.panel_id = panel_id;
  e.identifier = identifier;
  {
    std::lock_guard lk(m.snapshots_mu);
    if (auto it = m.snapshots.find(panel_id); it != m.snapshots.end()) {
      e.panel_name = it->second.name;
      if (!identifier.empty()) {
        // The identifier is the fallback name when the panel's snapshot has no server with that
        // identifier.
        e.server_name = identifier;
        for (auto& s : it->second.servers)
          if (s.identifier == identifier) e.server_name = s.name;
      }
    } else {
      e.server_name = identifier;
    }
  }
  e.kind = EventKind::Automation;
  e.detail = fmt::format("{} · {}", run.name, message);
  e.at = m.clock->unix_now();
  log_event(m, std::move(e));
}

Task<void> run_automation(Run run) {
  std::optional<std::pair<std::size_t, std::string>> failure;
  for (std::size_t i = 0; i < run.steps.size(); ++i) {
    // Cancellation seen between steps is recorded against the step that had not started yet, so
    // stopping before step 3 reports "échec à l'étape 3 : arrêtée".
    if (run.cancel->load()) {
      failure.emplace(i, "arrêtée");
      break;
    }
    emit_run_status(*run.runner, run.id,
                    RunStatus{run.at, true, true, static_cast<std::uint32_t>(i),
                              fmt::format("étape {}", i + 1), run.reason});
    Result<void> r = co_await run_step(run, run.steps[i]);
    if (!r) {
      failure.emplace(i, r.error());
      break;
    }
  }

  {
    // Once the flag is erased, stop_run returns false for this id and a new start_run of it is
    // accepted, even though the final status has not yet been emitted.
    std::lock_guard lk(run.runner->cancel_mu);
    run.runner->cancel_flags.erase(run.id);
  }
  std::string message =
      failure ? fmt::format("échec à l'étape {} : {}", failure->first + 1, failure->second) : "terminée";
  if (run.runner->monitor) log_run(run, message);
  if (failure && run.runner->effects.notify)
    run.runner->effects.notify(fmt::format("⚙ {}", run.name), message);
  // A failure at index 2 ends with step 2 and ok false. A success ends with no step, ok true and
  // the message "terminée".
  RunStatus end{run.at, false, !failure, std::nullopt, message, run.reason};
  if (failure) end.step = static_cast<std::uint32_t>(failure->first);
  emit_run_status(*run.runner, run.id, end);
}

}  // namespace

std::vector<Automation> automations_snapshot(const Runner& runner) {
  std::shared_lock lk(runner.automations_mu);
  return runner.automations;
}

void replace_automations(Runner& runner, std::vector<Automation> list) {
  // The previous list is swapped into old so that it is destroyed after automations_mu is
  // released.
  std::vector<Automation> old;
  {
    std::unique_lock lk(runner.automations_mu);
    old.swap(runner.automations);
    runner.automations = std::move(list);
  }
}

Result<void> start_run(const std::shared_ptr<Runner>& runner, std::string_view id, std::string_view reason,
                       std::optional<AlertContext> context) {
  std::vector<Automation> list = automations_snapshot(*runner);
  // The search runs over a private copy, so moving its steps into the Run leaves
  // runner->automations untouched.
  auto found = std::find_if(list.begin(), list.end(), [&](const Automation& a) { return a.id == id; });
  if (found == list.end()) return fail("Automatisation introuvable");
  std::string name(trim_white_space(found->name));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(runner->cancel_mu);
    // emplace fails when the id already holds a flag. That flag stays until the earlier run ends,
    // which is what refuses a second concurrent run of the same automation.
    if (!runner->cancel_flags.emplace(found->id, cancel).second)
      return fail(fmt::format("« {} » est déjà en cours", name));
  }
  Run run{runner,
          found->id,
          name,
          std::string(reason),
          runner->clock->unix_now(),
          std::move(found->steps),
          std::move(context),
          cancel};
  // Reported before spawning, so the page sees the run as started even before its first step is
  // reached.
  emit_run_status(*runner, run.id, RunStatus{run.at, true, true, 0u, "étape 1", run.reason});
  boost::asio::co_spawn(runtime(), run_automation(std::move(run)), boost::asio::detached);
  return {};
}

void start_alert_automations(const std::shared_ptr<Runner>& runner, std::string_view rule_id,
                             const AlertContext& context) {
  for (const Automation& a : automations_snapshot(*runner)) {
    auto* trigger = std::get_if<AlertTrigger>(&a.trigger);
    if (a.enabled && trigger && trigger->rule_id == rule_id)
      (void)start_run(runner, a.id, kReasonAlert, context);
  }
}

bool stop_run(Runner& runner, std::string_view id) {
  std::lock_guard lk(runner.cancel_mu);
  auto it = runner.cancel_flags.find(std::string(id));
  if (it == runner.cancel_flags.end()) return false;
  // Only the flag is set. A command or power request already sent is not interrupted, and the run
  // stops at its next check.
  it->second->exchange(true);
  return true;
}

void set_local_offset(Runner& runner, std::int32_t minutes) {
  // The limits of ±840 minutes are ±14 hours.
  runner.local_offset_minutes.store(std::clamp<std::int32_t>(minutes, -840, 840));
}

std::unordered_map<std::string, RunStatus> statuses_snapshot(const Runner& runner) {
  std::lock_guard lk(runner.statuses_mu);
  return runner.statuses;
}

void write_run_status(const RunStatus& s, std::string& out) {
  // ordered_json keeps the keys in insertion order, and an absent step is written as null.
  nlohmann::ordered_json o;
  o["at"] = s.at;
  o["running"] = s.running;
  o["ok"] = s.ok;
  o["step"] = s.step ? nlohmann::ordered_json(*s.step) : nlohmann::ordered_json(nullptr);
  o["message"] = s.message;
  o["reason"] = s.reason;
  out += o.dump();
}

std::string automations_reply(const std::vector<Automation>& list,
                              const std::unordered_map<std::string, RunStatus>& statuses) {
  std::string out = "{\"automations\":";
  automation_list_json(list, out);
  out += ",\"status\":{";
  bool first = true;
  // Entries follow the unordered_map's own order, so the order of statuses in the reply is
  // unspecified. Each id is dumped through json so that it is quoted and escaped.
  for (auto& [id, status] : statuses) {
    if (!first) out += ',';
    first = false;
    out += nlohmann::json(id).dump();
    out += ':';
    write_run_status(status, out);
  }
  out += "}}";
  return out;
}

WebhookEvent automation_event(std::string_view name, std::string_view message,
                              const std::optional<AlertContext>& context, std::uint64_t at) {
  WebhookEvent e;
  e.kind = "automation";
  e.title = fmt::format("⚙ {}", trim_white_space(name));
  e.text = fill_placeholders(message, context);
  if (context) {
    // The Discord text is filled from a copy whose server name is escaped. The alert's own markup
    // is used as is when present; otherwise its plain message is escaped.
    AlertContext literal = *context;
    literal.server_name = discord_escape(context->server_name);
    literal.alert_message =
        context->alert_markup.empty() ? discord_escape(context->alert_message) : context->alert_markup;
    e.discord_text = fill_placeholders(message, literal);
  }
  e.at = at;
  return e;
}

std::string fill_placeholders(std::string_view text, const std::optional<AlertContext>& context) {
  auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
    // Searching resumes after the inserted text, so a server name that itself contains "{server}"
    // is not replaced again.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  std::string out = replace_all(std::string(text), "{server}", context ? context->server_name : "");
  out = replace_all(std::move(out), "{alert}", context ? context->alert_message : "");
  return std::string(trim_white_space(out));
}

LocalMinute local_minute(std::uint64_t unix_seconds, std::int32_t offset_minutes) {
  std::int64_t l = static_cast<std::int64_t>(unix_seconds) + std::int64_t(offset_minutes) * 60;
  auto floor_div = [](std::int64_t a, std::int64_t b) {
    // Rounds toward minus infinity: -3600 / 86400 gives -1, not 0, so times before the epoch fall
    // on the previous day.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
  };
  std::int64_t day = floor_div(l, 86400);
  LocalMinute m;
  m.minute_of_day = static_cast<int>((l - day * 86400) / 60);
  // Day 0, 1970-01-01, was a Thursday, which is weekday 3 counting from Monday. With offset -60,
  // unix 0 gives day -1, minute 1380 and weekday 2, a Wednesday at 23:00.
  m.weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
  m.number = floor_div(l, 60);
  return m;
}

std::vector<std::string> due_schedules(const std::vector<Automation>& list, const LocalMinute& now,
                                       std::unordered_map<std::string, std::int64_t>& last_fired) {
  std::vector<std::string> due;
  for (const Automation& a : list) {
    auto* s = std::get_if<ScheduleTrigger>(&a.trigger);
    if (!s || !a.enabled) continue;
    auto minute = parse_schedule_time(s->time);
    if (!minute || *minute != now.minute_of_day) continue;
    if (std::find(s->days.begin(), s->days.end(), now.weekday) == s->days.end()) continue;
    auto it = last_fired.find(a.id);
    // With a 15-second tick, up to four checks fall in one local minute; matching the minute
    // number makes sure only the first starts the automation.
    if (it != last_fired.end() && it->second == now.number) continue;
    last_fired[a.id] = now.number;
    due.push_back(a.id);
  }
  return due;
}

void schedule_check(const std::shared_ptr<Runner>& runner) {
  LocalMinute now = local_minute(runner->clock->unix_now(), runner->local_offset_minutes.load());
  std::vector<std::string> due;
  {
    // The lock order is last_fired_mu before automations_mu. The runs are started only after both
    // locks are released, and start_run takes its own snapshot.
    std::lock_guard fired(runner->last_fired_mu);
    std::shared_lock list(runner->automations_mu);
    due = due_schedules(runner->automations, now, runner->last_fired);
  }
  // A run still going from an earlier start is not started twice; that occurrence is not retried.
  for (auto& id : due) (void)start_run(runner, id, kReasonSchedule);
}

Task<void> schedule_tick(std::weak_ptr<Runner> weak, std::shared_ptr<Clock> clock) {
  for (;;) {
    // The next sleep begins after the previous check returns, so checks are spaced 15 seconds plus
    // the check's own duration.
    co_await clock->sleep_until(clock->mono_now() + kTickPeriod);
    // Holding only a weak pointer lets the Runner be destroyed; the tick then ends at its next
    // wake-up. The clock is held on its own so the sleep does not need the Runner.
    if (auto runner = weak.lock())
      schedule_check(runner);
    else
      co_return;
  }
}

void start_schedule_tick(const std::shared_ptr<Runner>& runner) {
  boost::asio::co_spawn(runtime(), schedule_tick(runner, runner->clock), boost::asio::detached);
}

}  // namespace vorn
