#pragma once
// The program's answer to what the monitor tells the shell: notices become desktop notifications, a
// changed picture rebuilds the tray.
#include <memory>

#include "monitor/effects.h"

namespace vorn {

class App;

// Holds the app weakly: the app owns the monitor, which owns these effects.
std::shared_ptr<MonitorEffects> shell_monitor_effects(std::weak_ptr<App> app);

}  // namespace vorn
