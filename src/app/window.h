#pragma once
// The main window as the pages see it, and the handler of every window's events. All of it runs on the
// event-loop thread.
#include <string_view>

namespace vorn {

class App;

// Emits "vorn://visible" with `visible` to every page.
void emit_visible(App& app, bool visible);
// Restores, shows and focuses the window "main" when it exists, then tells the pages it is visible.
void show_main_window(App& app);
// Hides the window "main" when it exists, then tells the pages it is hidden.
void hide_main_window(App& app);

// A later launch of the program handed over to this one.
void on_second_instance(App& app);

enum class WindowEventKind { FocusGained, CloseRequested };

struct WindowEvent {
  std::string_view label;  // "main", "console-…"
  WindowEventKind kind;
};

// Called by the desktop for the events of every window; answers true when a close request must be
// prevented (the window is then kept, and the handler decided what to do with it).
bool on_window_event(App& app, const WindowEvent& event);

}  // namespace vorn
