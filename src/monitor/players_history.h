#pragma once
// The players history: each watched server's hourly player counts for the last 14 days, kept in the
// Monitor, saved to player-history.json at most every 5 minutes by the players watch and once more at
// exit, read back at start-up. The file is one compact object from server key to that server's buckets,
// oldest first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "monitor/files.h"
#include "monitor/monitor.h"

namespace vorn {

// The current hour and the 335 before it stay when a server is sampled.
inline constexpr std::uint64_t kPlayersRetentionSecs = 1'206'000;
inline constexpr std::uint64_t kPlayersSaveIntervalSecs = 300;

// The history as `dir`/player-history.json holds it, with its path set (even when the file is missing),
// nothing saved yet and nothing changed. Nothing is filtered by age here. A file that cannot be read at all
// gives an empty history; a bucket, or a server's list, that cannot be read is left out and the rest kept;
// `note` says which happened.
PlayersHistory load_players_history(const std::optional<std::filesystem::path>& dir,
                                    LoadNote* note = nullptr);

// One sample of `key` at Unix time `t`: into the bucket of t's hour (a new one unless it is the last),
// the hour's capacity the latest, the key's buckets older than the retention dropped.
void record_player_sample(PlayersHistory& history, const std::string& key, std::uint64_t t,
                          std::uint32_t online, std::uint32_t capacity);

// After a cycle: drops the keys of the panels that the cycle saw that are not among `kept_keys` (the servers
// it watched). Keys of other panels (not fetched yet, so that a slow first fetch loses nothing) stay.
void prune_player_history(PlayersHistory& history, const std::unordered_set<std::string>& seen_panels,
                          const std::unordered_set<std::string>& kept_keys);

// Saves the history when it changed and, unless `forced`, the last save is at least 300 seconds before
// `t`. A failed save is silent and leaves the history changed, so that a later call tries again.
void flush_player_history(PlayersHistory& history, std::uint64_t t, bool forced);

// The file's text: {"key":[{"hour":…,"peak":…,"sum":…,"samples":…,"max":…},…],…}.
std::string players_history_json(const PlayersHistory& history);
// The JSON array of one server's buckets, as the file writes them.
std::string buckets_json(const std::vector<Bucket>& buckets);

// A copy of the server's buckets, oldest first (none for an unknown key).
std::vector<Bucket> player_history(Monitor& monitor, std::string_view key);

}  // namespace vorn
