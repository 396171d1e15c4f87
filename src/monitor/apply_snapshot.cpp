/*
 * Applies one panel's freshly fetched servers. It compares states under transitions_mu and feeds
 * the confirmed stops to rule evaluation and dispatch, with no lock held. It then stores the
 * snapshot and logs each start and stop, showing a desktop notice unless the setting is off or the
 * server is muted. It tells the shell the picture changed last.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "monitor/alerts.h"
#include "monitor/comparison.h"
#include "monitor/events.h"

namespace vorn {

void apply_snapshot(Monitor& monitor, std::string_view panel_id, std::string_view panel_name,
                    std::vector<ServerSummary> servers) {
  std::vector<TransitionNotice> notices;
  {
    std::lock_guard lk(monitor.transitions_mu);
    // The transitions lock is released here because evaluate_panel_alerts and dispatch_alerts take
    // locks of their own.
    notices = compare_states(monitor.transitions, panel_id, servers, monitor.clock->mono_now());
  }

  std::set<std::string> stopped;
  for (const TransitionNotice& n : notices)
    if (n.kind == TransitionNotice::Kind::Stopped) stopped.insert(n.identifier);
  PanelAlerts alerts = evaluate_panel_alerts(monitor, panel_id, servers, stopped);
  dispatch_alerts(monitor, panel_id, panel_name, alerts.webhooks, std::move(alerts.notices));

  {
    std::lock_guard lk(monitor.snapshots_mu);
    // `servers` is moved only after the alerts are done, since the rule facts pointed into it. The
    // panel's previous snapshot is replaced.
    monitor.snapshots[std::string(panel_id)] =
        PanelSnapshot{std::string(panel_name), std::move(servers), monitor.clock->mono_now()};
  }

  if (!notices.empty()) {
    Settings settings = settings_snapshot(monitor);
    for (const TransitionNotice& n : notices) {
      bool stopped = n.kind == TransitionNotice::Kind::Stopped;
      Event e;
      e.panel_id = std::string(panel_id);
      e.panel_name = std::string(panel_name);
      e.identifier = n.identifier;
      e.server_name = n.name;
      e.kind = stopped ? EventKind::Stopped : EventKind::Started;
      e.at = monitor.clock->unix_now();
      log_event(monitor, std::move(e));

      // With notify_stopped off, a stop is still logged but shows no desktop notice.
      bool wanted = stopped ? settings.notify_stopped : settings.notify_started;
      std::string key = server_key(panel_id, n.identifier);
      if (!wanted || std::find(settings.muted.begin(), settings.muted.end(), key) != settings.muted.end())
        continue;
      if (stopped)
        notify(monitor, fmt::format("⚠ {} s'est arrêté", n.name),
               fmt::format("{} · arrêt inattendu", panel_name));
      else
        notify(monitor, fmt::format("▶ {} est démarré", n.name), std::string(panel_name));
    }
  }

  // Runs even when no notice was found, because the snapshot itself changed.
  picture_changed(monitor);
}

}  // namespace vorn
