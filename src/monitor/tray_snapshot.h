#pragma once
// What the tray and the players watch copy out of the monitor: every panel that has a server list, with
// its servers and their known player counts.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "monitor/summary.h"

namespace vorn {

struct Monitor;

// One panel as the tray shows it.
struct TrayPanel {
  std::string panel_id;
  std::string panel_name;
  std::vector<ServerSummary> servers;  // in the snapshot's order
  // Server identifier -> (online, max), for this panel's servers whose player count is known.
  std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>> players;
};

// The panels with a snapshot, sorted by their names in lower case (full Unicode mapping, then byte order;
// a stable sort). A panel never fetched successfully is absent; a removed one stays until it is purged.
std::vector<TrayPanel> tray_snapshot(Monitor& monitor);

}  // namespace vorn
