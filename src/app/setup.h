#pragma once
// The setup step: run once by each host on its event-loop thread when the event loop starts (after the
// program's windows exist). It loads the data files the background work needs, creates the Monitor state,
// sets english_ui and starts the background work. Nothing in it stops start-up: what cannot be loaded
// starts empty or at its defaults.
#include <memory>

#include "util/clock.h"

namespace vorn {

class App;

// `clock` is the monitor's (tests pass one of their own).
void setup(App& app, std::shared_ptr<Clock> clock = system_clock());

}  // namespace vorn
