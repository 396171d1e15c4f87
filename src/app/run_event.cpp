/*
 * At exit, flushes the players history and then saves the home history. Each is written under its
 * own mutex in a separate scope, so neither lock is held while the other file is written.
 */
#include "app/run_event.h"

#include "bridge/app.h"
#include "monitor/home_history.h"
#include "monitor/monitor.h"
#include "monitor/players_history.h"

namespace vorn {

void on_run_event(App& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  auto monitor = app.state<Monitor>();
  if (!monitor) return;
  {
    std::lock_guard lk(monitor->players_history_mu);
    flush_player_history(monitor->players_history, monitor->clock->unix_now(), true);
  }
  if (monitor->data_directory) {
    std::lock_guard lk(monitor->home_history_mu);
    save_home_history(*monitor->data_directory, monitor->home_history);
  }
}

}  // namespace vorn
