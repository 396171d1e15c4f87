/*
 * Drives the tray icon "main" through the desktop's tray host, which is looked up by kTrayId on
 * each call rather than kept. create_tray registers the icon with handlers that reach the App
 * through a weak reference. refresh_tray copies the panels and the flagged-stop count out of the
 * monitor and passes them to show_tray_state, which pushes the menu, tooltip and icon. The base
 * icon is one process-wide value behind a mutex. A power choice runs tray_power_action as a
 * detached coroutine on runtime().
 */
#include "app/tray.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <mutex>

#include "api/power.h"
#include "app/notifications.h"
#include "app/window.h"
#include "bridge/app.h"
#include "monitor/events.h"
#include "monitor/monitor.h"
#include "monitor/panel_access.h"
#include "monitor/refresh.h"
#include "monitor/tray_snapshot.h"
#include "platform/desktop.h"
#include "platform/tray.h"
#include "store/data_dir.h"
#include "store/layout.h"
#include "util/runtime.h"

namespace vorn {

namespace {

constexpr std::string_view kTrayId = "main";

std::mutex g_base_mu;
std::optional<TrayImage> g_base;

// Null when the app has no desktop or the desktop offers no tray host; every caller then returns
// without effect.
TrayHost* tray_host_of(App& app) {
  Desktop* d = app.desktop();
  return d ? d->tray_host() : nullptr;
}

}  // namespace

void set_tray_base_icon(TrayImage image) {
  std::lock_guard lk(g_base_mu);
  // Only the first image is kept: later calls, even with a different image, leave g_base as it
  // was.
  if (!g_base) g_base = std::move(image);
}

std::optional<TrayImage> tray_base_icon() {
  std::lock_guard lk(g_base_mu);
  // Returns a copy taken under the lock, so the caller can draw the badge on it without holding
  // g_base_mu.
  return g_base;
}

void drop_hidden_servers(std::vector<TrayPanel>& panels) {
  auto dir = data_dir();
  if (!dir) return;
  for (TrayPanel& panel : panels) {
    // Each panel's layout is read from the data directory on every refresh; a failed load keeps
    // all of that panel's servers.
    auto layout = load_layout(*dir, panel.panel_id);
    if (!layout) continue;
    const auto& hidden = layout->hidden;
    std::erase_if(panel.servers, [&](const ServerSummary& s) {
      return std::find(hidden.begin(), hidden.end(), s.identifier) != hidden.end();
    });
  }
}

void show_tray_state(App& app, std::vector<TrayPanel> panels, std::size_t flagged) {
  TrayHost* host = tray_host_of(app);
  std::shared_ptr<TrayIcon> tray = host ? host->find(kTrayId) : nullptr;
  if (!tray) return;
  drop_hidden_servers(panels);
  // What the tray refuses keeps its previous value; nobody is told.
  (void)tray->set_menu(build_tray_menu(panels, flagged));
  (void)tray->set_tooltip(tray_summary(panels, flagged));
  if (auto base = tray_base_icon()) (void)tray->set_icon(tray_icon_image(*base, flagged));
}

void refresh_tray(App& app) {
  TrayHost* host = tray_host_of(app);
  // Checked before the snapshot, so nothing is copied out of the monitor while no tray exists;
  // show_tray_state looks the tray up again.
  if (!host || !host->find(kTrayId)) return;
  auto monitor = app.state<Monitor>();
  if (!monitor) return;
  std::vector<TrayPanel> panels = tray_snapshot(*monitor);
  std::size_t flagged;
  {
    // Hidden servers' stops count too: the set is read whole, before the layouts hide anything.
    std::lock_guard lk(monitor->transitions_mu);
    flagged = monitor->transitions.flagged.size();
  }
  show_tray_state(app, std::move(panels), flagged);
}

Result<void> create_tray(App& app) {
  TrayHost* host = tray_host_of(app);
  if (!host) return fail("aucune zone de notification sur ce bureau");
  // Set before desc.icon is read below, so a first creation already carries the default window
  // icon.
  if (auto icon = host->default_window_icon()) set_tray_base_icon(std::move(*icon));

  TrayDescription desc;
  desc.id = kTrayId;
  desc.tooltip = "Vorn";
  desc.menu = build_tray_menu({}, 0);
  desc.menu_on_left_click = false;
  desc.icon = tray_base_icon();
  std::weak_ptr<App> weak = app.weak_from_this();
  desc.on_menu = [weak](const std::string& id) {
    if (auto a = weak.lock()) on_tray_menu_event(*a, id);
  };
  desc.on_icon = [weak](const TrayIconEvent& event) {
    if (auto a = weak.lock()) on_tray_icon_event(*a, event);
  };
  return host->create(std::move(desc));
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
  // Only the release of a left click opens the window; the press and the other buttons are
  // ignored.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.released)
    show_main_window(app);
}

void on_tray_menu_event(App& app, std::string_view item_id) {
  TrayChoice choice = tray_choice(item_id);
  switch (choice.kind) {
    case TrayChoice::Kind::Open:
      show_main_window(app);
      break;
    case TrayChoice::Kind::Quit:
      if (Desktop* d = app.desktop()) d->request_exit(0);
      break;
    case TrayChoice::Kind::Power:
      // The coroutine gets a shared_ptr to the App, which keeps it alive until the power action
      // ends, unlike the weak tray handlers.
      boost::asio::co_spawn(runtime(),
                            tray_power_action(app.shared_from_this(), std::move(choice.panel_id),
                                              std::move(choice.identifier), std::move(choice.signal)),
                            boost::asio::detached);
      break;
    case TrayChoice::Kind::Nothing:
      break;
  }
}

Task<void> tray_power_action(std::shared_ptr<App> app, std::string panel_id, std::string identifier,
                             std::string signal) {
  auto monitor = app->state<Monitor>();
  if (!monitor) co_return;
  // Noted before the request, so that the state change that follows is not taken for a crash.
  IntendedAction note = note_intended_action(*monitor, panel_id, identifier, signal);
  std::optional<std::string> failure;
  auto client = co_await client_for_panel(panel_id);
  if (!client) {
    failure = client.error();
  } else {
    auto sent = co_await send_power_signal(*client, identifier, signal);
    if (!sent) failure = sent.error();
  }
  if (failure) {
    // The server is not going to change because of us: a stop in the coming minutes is a real one.
    withdraw_intended_action(*monitor, note);
    show_notification(*app, "Action impossible", *failure);
  }
  // Runs on success and failure alike, so the panel is fetched again either way. The wait uses the
  // monitor's clock, which setup lets tests replace.
  co_await monitor->clock->sleep_until(monitor->clock->mono_now() + std::chrono::seconds(2));
  (void)co_await refresh_panel(monitor, panel_id, MonoClock::duration::zero());
}

}  // namespace vorn
