#include "app/run_event.h"

#include "bridge/app.h"
#include "monitor/home_history.h"
#include "monitor/monitor.h"

namespace vorn {

void on_run_event(App& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  auto monitor = app.state<Monitor>();
  if (!monitor) return;
  // The players history is flushed here first, forced.
  if (monitor->data_directory) {
    std::lock_guard lk(monitor->home_history_mu);
    save_home_history(*monitor->data_directory, monitor->home_history);
  }
}

}  // namespace vorn
