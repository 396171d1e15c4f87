#include "monitor/players_history.h"

#include "util/json_read.h"

namespace vorn {

PlayersHistory load_players_history(const std::optional<std::filesystem::path>& dir, LoadNote* note) {
  PlayersHistory history;
  if (!dir) return history;
  history.path = *dir / "player-history.json";
  LoadNote ignored;
  LoadNote& n = note ? *note : ignored;
  auto text = read_history_file(*history.path);
  if (!text) {
    n.unreadable = text.error();
    return history;
  }
  if (!*text) return history;
  auto members = object_members(**text);
  if (!members) {
    n.unreadable = members.error();
    return history;
  }
  for (auto& [key, value] : *members) {
    auto elements = array_elements(value);
    // A server named twice keeps its first list.
    if (!elements || history.buckets.count(key)) {
      ++n.skipped;
      continue;
    }
    auto& list = history.buckets[key];
    for (std::string_view element : *elements) {
      auto b = read_text_as<Bucket>(element, read_bucket);
      if (b)
        list.push_back(*b);
      else
        ++n.skipped;
    }
  }
  return history;
}

}  // namespace vorn
