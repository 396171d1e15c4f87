#include "monitor/monitor.h"

namespace vorn {

PlayersCounts players_counts(const std::unordered_map<std::string, WatchEntry>& entries) {
  PlayersCounts counts;
  for (const auto& [key, entry] : entries)
    if (entry.has_count) counts.emplace(key, std::make_pair(entry.online, entry.max));
  return counts;
}

std::string server_key(std::string_view panel_id, std::string_view identifier) {
  std::string key;
  key.reserve(panel_id.size() + 1 + identifier.size());
  key.append(panel_id).append("/").append(identifier);
  return key;
}

bool key_of_panel(std::string_view key, std::string_view panel_id) {
  return key.size() > panel_id.size() && key.substr(0, panel_id.size()) == panel_id &&
         key[panel_id.size()] == '/';
}

}  // namespace vorn
