/*
 * Keeps each watched server's hourly buckets. record_player_sample folds a sample into its hour's
 * bucket and drops expired hours, prune_player_history drops servers no longer watched,
 * flush_player_history writes player-history.json, and load_players_history reads it back at
 * start-up. player_history takes players_history_mu itself; the other functions work on the
 * PlayersHistory they are handed.
 */
#include "monitor/players_history.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json_read.h"

namespace vorn {

namespace {

void append_bucket(const Bucket& b, std::string& out) {
  // The doubled braces are literal braces in the fmt format string.
  fmt::format_to(std::back_inserter(out), R"({{"hour":{},"peak":{},"sum":{},"samples":{},"max":{}}})", b.hour,
                 b.peak, b.sum, b.samples, b.max);
}

template <class List>
void append_buckets(const List& list, std::string& out) {
  out += '[';
  bool first = true;
  for (const Bucket& b : list) {
    if (!first) out += ',';
    first = false;
    append_bucket(b, out);
  }
  out += ']';
}

// The part of a server key before its first "/".
std::string_view panel_of(std::string_view key) {
  // A key with no "/" comes back whole, since find then gives npos.
  return key.substr(0, key.find('/'));
}

}  // namespace

PlayersHistory load_players_history(const std::optional<std::filesystem::path>& dir, LoadNote* note) {
  PlayersHistory history;
  if (!dir) return history;
  history.path = *dir / "player-history.json";
  LoadNote ignored;
  LoadNote& n = note ? *note : ignored;
  // The path is set before reading, so even after a missing or unreadable file the next save
  // writes to it.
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
      // A bad bucket is skipped alone; the server's other buckets are kept.
      if (b)
        list.push_back(*b);
      else
        ++n.skipped;
    }
  }
  return history;
}

void record_player_sample(PlayersHistory& history, const std::string& key, std::uint64_t t,
                          std::uint32_t online, std::uint32_t capacity) {
  // Floors t to its hour: t = 7265 gives 7200.
  std::uint64_t hour = t - t % 3600;
  // 1,206,000 seconds is 335 hours; times earlier than that clamp the cutoff to 0.
  std::uint64_t cutoff = hour >= kPlayersRetentionSecs ? hour - kPlayersRetentionSecs : 0;
  auto& list = history.buckets[key];
  // Only the last bucket is compared, so a sample for an hour already recorded earlier in the list
  // opens a new bucket.
  if (!list.empty() && list.back().hour == hour) {
    Bucket& b = list.back();
    b.peak = std::max(b.peak, online);
    b.sum += online;
    b.samples += 1;
  } else {
    // Also when the clock went back: the list keeps the order in which hours were recorded.
    list.push_back(Bucket{hour, online, online, 1, 0});
  }
  // Set in both branches, so max is the hour's latest capacity, not its largest.
  list.back().max = capacity;
  while (!list.empty() && list.front().hour < cutoff) list.pop_front();
  history.changed = true;
}

void prune_player_history(PlayersHistory& history, const std::unordered_set<std::string>& seen_panels,
                          const std::unordered_set<std::string>& kept_keys) {
  auto removed = std::erase_if(history.buckets, [&](const auto& kv) {
    // A key goes only when its panel was seen this cycle and the key was not watched.
    return seen_panels.count(std::string(panel_of(kv.first))) && !kept_keys.count(kv.first);
  });
  if (removed) history.changed = true;
}

void flush_player_history(PlayersHistory& history, std::uint64_t t, bool forced) {
  if (!history.changed) return;
  // Elapsed time counts as zero when t is not after last_save, so a clock that went back delays
  // the next save rather than forcing one.
  if (!forced && (t > history.last_save ? t - history.last_save : 0) < kPlayersSaveIntervalSecs) return;
  if (!history.path) return;
  // On failure changed stays true and last_save is untouched, so the next call tries again.
  if (!replace_file(*history.path, players_history_json(history))) return;
  history.changed = false;
  history.last_save = t;
}

std::string players_history_json(const PlayersHistory& history) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, list] : history.buckets) {
    if (!first) out += ',';
    first = false;
    // Keys are written as JSON strings; with the replace handler, invalid UTF-8 is substituted
    // instead of throwing.
    out += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ':';
    append_buckets(list, out);
  }
  out += '}';
  return out;
}

std::string buckets_json(const std::vector<Bucket>& buckets) {
  std::string out;
  append_buckets(buckets, out);
  return out;
}

std::vector<Bucket> player_history(Monitor& monitor, std::string_view key) {
  std::lock_guard lk(monitor.players_history_mu);
  auto it = monitor.players_history.buckets.find(std::string(key));
  if (it == monitor.players_history.buckets.end()) return {};
  // Copied out, so the caller reads the buckets after the lock is released.
  return {it->second.begin(), it->second.end()};
}

}  // namespace vorn
