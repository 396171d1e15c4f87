/*
 * Copies the panels' snapshots out of the monitor for the tray, joined with the player counts from
 * the watch entries and ordered by lower-cased name. The counts are copied under their own lock
 * first, so the two locks are never held at once.
 */
#include "monitor/tray_snapshot.h"

#include <algorithm>

#include "monitor/monitor.h"
#include "util/unicode_case.h"

namespace vorn {

std::vector<TrayPanel> tray_snapshot(Monitor& monitor) {
  PlayersCounts counts;
  {
    std::lock_guard lk(monitor.watch_entries_mu);
    counts = players_counts(monitor.watch_entries);
  }
  std::vector<TrayPanel> panels;
  {
    std::lock_guard lk(monitor.snapshots_mu);
    panels.reserve(monitor.snapshots.size());
    for (const auto& [id, snap] : monitor.snapshots) {
      TrayPanel p{id, snap.name, snap.servers, {}};
      for (const ServerSummary& s : snap.servers)
        if (auto it = counts.find(server_key(id, s.identifier)); it != counts.end())
          p.players.emplace(s.identifier, it->second);
      panels.push_back(std::move(p));
    }
  }
  // Each name is lowered once into a key paired with its index, and the stable sort keeps panels
  // with equal keys in the order the snapshot map yielded them.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(panels.size());
  for (std::size_t i = 0; i < panels.size(); ++i) keys.emplace_back(unicode_lower(panels[i].panel_name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TrayPanel> sorted;
  sorted.reserve(panels.size());
  for (auto& [_, i] : keys) sorted.push_back(std::move(panels[i]));
  return sorted;
}

}  // namespace vorn
