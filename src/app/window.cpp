#include "app/window.h"

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "platform/desktop.h"

namespace vorn {

void emit_visible(App& app, bool visible) {
  app.emit("vorn://visible", visible);
}

void show_main_window(App& app) {
  Desktop* d = app.desktop();
  if (d && d->has_main_window()) d->show_main();
  // The pages hear about it even when there was no window to show (a console window may remain).
  emit_visible(app, true);
}

void hide_main_window(App& app) {
  Desktop* d = app.desktop();
  if (d && d->has_main_window()) d->hide_main();
  emit_visible(app, false);
}

void on_second_instance(App& app) {
  // The later launch's arguments and working directory mean nothing to us.
  show_main_window(app);
}

bool on_window_event(App& app, const WindowEvent& event) {
  // Both rules of this handler read the monitor state, which the setup step creates: a window gaining the
  // focus marks the flagged stops as seen (and refreshes the tray), and a close of "main" becomes a hide
  // when the tray icon exists and `close_to_tray` is on. Until that state exists every event takes its
  // normal course.
  (void)app;
  (void)event;
  return false;
}

}  // namespace vorn
