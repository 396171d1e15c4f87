#include "platform/linux/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sodium.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "app/run_event.h"
#include "app/setup.h"
#include "app/startup.h"
#include "app/window.h"
#include "bridge/assets.h"
#include "platform/linux/config_thread.h"
#include "platform/linux/notifier_libnotify.h"
#include "platform/linux/shell.h"
#include "platform/linux/vault_secret.h"
#include "platform/shell_config.h"
#include "store/vault.h"
#include "util/runtime.h"

namespace vorn {

namespace {

constexpr int kStartFailure = 101;

int fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return kStartFailure;
}

int failed_to_run(std::string_view why) {
  return fatal(fmt::format("vorn: running the application failed: {}", why));
}

struct Running {
  std::shared_ptr<platform::GtkShell> shell;
  ShellConfig config;
  bool started = false;
};

// First activation: the event loop is ready. Any later one is another launch handing over.
void on_activate(GApplication* app, gpointer data) {
  auto& r = *static_cast<Running*>(data);
  if (r.started) return on_second_instance(*r.shell);
  r.started = true;
  r.shell->start(GTK_APPLICATION(app), std::move(r.config));
  for (const WindowConfig& w : r.shell->config().windows) r.shell->open_window(w);
  // On the event-loop thread, once the windows exist and before any background task; after the main
  // window's first frame, which needs nothing of it.
  r.shell->set_up_after_first_frame([shell = r.shell.get()] { setup(*shell); });
}

}  // namespace

int run() {
  // First, while this is the only thread and before the toolkit or the web engine read the environment.
  platform::choose_engine_painting(platform::gpu_available());
  if (sodium_init() < 0) return failed_to_run("libsodium could not be initialised");
  set_vault(make_secret_vault());
  g_set_prgname("vorn");
  g_set_application_name("Vorn");

  auto shell = std::make_shared<platform::GtkShell>();
  register_startup_states(*shell);
  shell->manage<Notifier>(make_libnotify_notifier());

  // Built once, before the application, on a thread of its own with room to spare.
  std::optional<Result<ShellConfig>> built;
  int err = platform::run_on_config_thread("vorn-config", [&] {
    try {
      built.emplace(build_shell_config(embedded_assets()));
    } catch (const std::exception& e) {
      built.emplace(fail(e.what()));
    }
  });
  if (err)
    return fatal(
        fmt::format("unable to create thread with 8MiB stack: {} (os error {})", std::strerror(err), err));
  if (!*built)
    return fatal(
        fmt::format("vorn: the generated configuration failed during its creation: {}", built->error()));

  // The single-instance guard is the application's name on the session bus. Without a bus there is no
  // guard at all, and GLib would quietly run a second copy: refuse instead.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = fmt::format("no session bus for the single-instance guard: {}", error->message);
    g_error_free(error);
    return failed_to_run(why);
  }
  g_object_unref(bus);

  // Registering starts GTK in the first instance, and GTK would end the process on its own (exit 1)
  // without a display.
  if (!gtk_init_check(nullptr, nullptr)) return failed_to_run("cannot open the display");

  GtkApplication* app = gtk_application_new((*built)->identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!g_application_register(G_APPLICATION(app), nullptr, &error) ||
      !g_application_get_dbus_connection(G_APPLICATION(app))) {
    std::string why = fmt::format("the single-instance guard could not register: {}",
                                  error ? error->message : "no session bus connection");
    g_clear_error(&error);
    g_object_unref(app);
    return failed_to_run(why);
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // Another instance runs: running here only activates that one (it shows its main window) and returns,
    // before anything of this process's own exists.
    g_application_run(G_APPLICATION(app), 0, nullptr);
    g_object_unref(app);
    return 0;
  }

  Running running{shell, std::move(*built).value()};
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &running);
  // A polite kill (logout, shutdown, `kill`) ends the loop like the tray's quit, so the exit work runs.
  auto quit = +[](gpointer a) -> gboolean {
    g_application_quit(G_APPLICATION(a));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, app);
  g_unix_signal_add(SIGINT, quit, app);
  int status = g_application_run(G_APPLICATION(app), 0, nullptr);

  // The exit event: the histories are written once more while the managed states are still there and
  // before the windows are released.
  on_run_event(*shell, RunEvent::Exit);

  shutdown_runtime();
  for (GList* w = gtk_application_get_windows(app); w; w = gtk_application_get_windows(app))
    gtk_widget_destroy(GTK_WIDGET(w->data));
  shell->stop();
  g_object_unref(app);
  return status != 0 ? status : shell->exit_code();
}

}  // namespace vorn
