/*
 * Small helpers over the shared Monitor: settings read and replaced under their shared lock, calls
 * to the shell's effects that do nothing when there are none, and the building and matching of
 * server keys.
 */
#include "monitor/monitor.h"

#include <mutex>

#include "i18n/english_ui.h"

namespace vorn {

Settings settings_snapshot(const Monitor& m) {
  std::shared_lock lk(m.settings_mu);
  return m.settings;
}

void store_settings(Monitor& m, Settings s) {
  // The interface language is switched before the lock is taken, so a reader may briefly see the
  // old settings with the new language.
  set_english_ui(s.language == Language::En);
  std::unique_lock lk(m.settings_mu);
  m.settings = std::move(s);
}

void notify(Monitor& m, std::string title, std::string body) {
  if (m.effects) m.effects->notify(std::move(title), std::move(body));
}

void picture_changed(Monitor& m) {
  if (m.effects) m.effects->changed();
}

PlayersCounts players_counts(const std::unordered_map<std::string, WatchEntry>& entries) {
  PlayersCounts counts;
  for (const auto& [key, entry] : entries)
    if (entry.has_count) counts.emplace(key, std::make_pair(entry.online, entry.max));
  return counts;
}

std::string server_key(std::string_view panel_id, std::string_view identifier) {
  std::string key;
  // Exact length: panel id, one slash, identifier.
  key.reserve(panel_id.size() + 1 + identifier.size());
  key.append(panel_id).append("/").append(identifier);
  return key;
}

bool key_of_panel(std::string_view key, std::string_view panel_id) {
  // Requiring the slash right after the prefix keeps panel "ab" from claiming keys of panel "abc";
  // a key equal to the bare panel id fails the size test.
  return key.size() > panel_id.size() && key.substr(0, panel_id.size()) == panel_id &&
         key[panel_id.size()] == '/';
}

}  // namespace vorn
