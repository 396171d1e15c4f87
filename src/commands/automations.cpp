// automations_get, automations_save, automation_run, automation_stop and set_local_offset: the automations
// as the page sees them and changes them, runs by hand, and the page's UTC offset for the schedule.
#include <set>

#include "alerts/state.h"
#include "automations/automation.h"
#include "automations/runner.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "monitor/monitor.h"
#include "store/data_dir.h"

namespace vorn {

namespace {

void reply(Invocation& inv, const Runner& runner) {
  inv.resolve_text(automations_reply(automations_snapshot(runner), statuses_snapshot(runner)));
}

void automations_get(Invocation inv) {
  auto runner = arg_state<Runner>(inv);
  if (!runner) return;
  reply(inv, *runner);
}

void automations_save(Invocation inv) {
  auto runner = arg_state<Runner>(inv);
  if (!runner) return;
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) return;
  auto list = arg_record<std::vector<Automation>>(inv, "automations", automations_from_value);
  if (!list) return;
  AlertBook book = alert_book_snapshot(*monitor->alerts);
  std::set<std::string> rule_ids, webhook_ids;
  for (auto& r : book.rules) rule_ids.insert(r.id);
  for (auto& w : book.webhooks) webhook_ids.insert(w.id);
  if (auto v = validate_automations(*list, rule_ids, webhook_ids); !v) return inv.reject(v.error());
  auto dir = data_dir();
  if (!dir) return inv.reject(dir.error());
  // The file's lock spans the write and the install, so that the list in force is the one last written.
  auto lock = lock_data_file(*dir, "automations.json");
  if (auto r = save_automations(*dir, *list); !r) return inv.reject(r.error());
  replace_automations(*runner, std::move(*list));
  lock.unlock();
  reply(inv, *runner);
}

void automation_run(Invocation inv) {
  auto id = arg_string(inv, "id");
  if (!id) return;
  auto runner = inv.app().state<Runner>();
  if (!runner) return inv.reject("automatisations indisponibles");
  if (auto r = start_run(runner, *id, kReasonManual); !r) return inv.reject(r.error());
  inv.resolve_null();
}

void automation_stop(Invocation inv) {
  auto runner = arg_state<Runner>(inv);
  if (!runner) return;
  auto id = arg_string(inv, "id");
  if (!id) return;
  inv.resolve_text(stop_run(*runner, *id) ? "true" : "false");
}

void set_local_offset_command(Invocation inv) {
  auto runner = arg_state<Runner>(inv);
  if (!runner) return;
  auto minutes = arg_i32(inv, "minutes");
  if (!minutes) return;
  set_local_offset(*runner, *minutes);
  inv.resolve_null();
}

}  // namespace

VORN_COMMAND(automations_get, automations_get);
VORN_COMMAND(automations_save, automations_save);
VORN_COMMAND(automation_run, automation_run);
VORN_COMMAND(automation_stop, automation_stop);
VORN_COMMAND(set_local_offset, set_local_offset_command);

}  // namespace vorn
