#include "app/window.h"

#include <nlohmann/json.hpp>

#include "bridge/app.h"
#include "app/tray.h"
#include "monitor/monitor.h"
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
  // Until the setup step has created the monitor, every event takes its normal course.
  auto monitor = app.state<Monitor>();
  if (!monitor) return false;
  switch (event.kind) {
    case WindowEventKind::FocusGained: {
      // Any window gaining the focus means the user has seen the stops the badge announces.
      std::size_t seen;
      {
        std::lock_guard lk(monitor->transitions_mu);
        seen = monitor->transitions.flagged.size();
        monitor->transitions.flagged.clear();
      }
      if (seen > 0) refresh_tray(app);
      return false;
    }
    case WindowEventKind::CloseRequested:
      // Only the main window goes to the tray, and only when there is a tray to find it in again.
      if (event.label != "main" || !monitor->tray_present.load()) return false;
      if (!settings_snapshot(*monitor).close_to_tray) return false;
      hide_main_window(app);
      return true;
  }
  return false;
}

}  // namespace vorn
