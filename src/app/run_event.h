#pragma once
// The application's run events as the monitor sees them: at exit the histories are written once more.
namespace vorn {

class App;

enum class RunEvent { Other, Exit };

// On the exit event, while the monitor is still managed: saves the players history when it changed, then
// home-history.json (when the data directory is known). Every other event is ignored.
void on_run_event(App& app, RunEvent event);

}  // namespace vorn
