#pragma once
// The setup step: run once by each host on its event-loop thread when the event loop starts (after the
// program's windows exist). It loads the data files the background work needs, creates the Monitor state,
// sets english_ui and starts the background work. Nothing in it stops start-up: what cannot be loaded
// starts empty or at its defaults.
namespace vorn {

class App;

void setup(App& app);

}  // namespace vorn
