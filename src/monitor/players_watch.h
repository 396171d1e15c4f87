#pragma once
// The players watch: once a minute, counts the players of every watched game server by asking the game
// server itself, keeps what it learned per server in the Monitor's watch entries, feeds the hourly players
// history, and tells who joined and who left. The first cycle comes 8 seconds after the start, each later
// one 60 seconds after the end of the previous one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "monitor/alerts.h"
#include "monitor/monitor.h"
#include "monitor/tray_snapshot.h"
#include "players/query.h"
#include "store/settings.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

inline constexpr std::chrono::seconds kWatchFirstCycleDelay{8};
inline constexpr std::chrono::seconds kWatchPeriod{60};
inline constexpr std::chrono::seconds kWatchBackOff{1800};
inline constexpr std::size_t kWatchMaxRunning = 6;

// One server's query of a cycle: the cached method at its address (one target, one method), or a search
// of the source's methods over its targets.
struct WatchJob {
  std::string key;
  bool cached = false;
  std::vector<QueryTarget> targets;
  std::vector<QueryMethod> methods;

  bool operator==(const WatchJob&) const = default;
};

struct WatchOutcome {
  std::string key;
  bool cached = false;
  Result<PlayerQueryResult> answer;
};

// The players that joined or left one server in a cycle. With names on both sides the lists say who;
// otherwise they are empty and only the counts say how many.
struct PlayerChange {
  std::string key;
  std::vector<std::string> joined;
  std::vector<std::string> left;
  std::uint32_t joined_count = 0;
  std::uint32_t left_count = 0;
  std::uint32_t online = 0;  // after the change

  bool operator==(const PlayerChange&) const = default;
};

// The changes as the join and leave rules take them: the server key split at its first "/" into the
// panel and the server identifier (a key without one names no server and is passed over).
std::vector<ServerPlayerDelta> server_player_deltas(const std::vector<PlayerChange>& changes);

// What one cycle saw.
struct WatchCycleKeys {
  std::unordered_set<std::string> watched;  // servers not hidden: their entries and history stay
  std::unordered_set<std::string> panels;   // the panels with a server list
};

// The hidden server identifiers of a panel (none when its layout cannot be read).
using HiddenServers = std::function<std::vector<std::string>(const std::string& panel_id)>;
// Runs one job; the program's runs query_one or query_auto.
using WatchQuery = std::function<Task<Result<PlayerQueryResult>>(WatchJob job)>;

// What the watch tells the rest of the program beyond the monitor's effects (every cycle ends with
// picture_changed, so that the tray shows the new counts); every hook may be empty.
struct PlayersWatchHooks {
  // The joins and leaves of one cycle in the order recorded, with the cycle's Unix time. Called only when
  // there is at least one, on the watch's task with none of its locks held, before the cycle's
  // picture_changed: join and leave alert rules are evaluated here.
  std::function<void(const std::vector<PlayerChange>& changes, std::uint64_t at)> players_changed;
  // Replaces the game-server queries (tests and benchmarks).
  WatchQuery query;
};

// The entry of `key`, inserted new when absent.
WatchEntry& watch_entry(std::unordered_map<std::string, WatchEntry>& entries, const std::string& key);

// Job building, under the watch-entries lock: every visible server gets an entry; a stopped server loses
// its count; a running one gets its cached job, or a search unless it backs off or counts through the
// console. Entries of servers the cycle did not see are dropped. `keys` receives what the cycle saw.
std::vector<WatchJob> plan_watch_jobs(Monitor& monitor, const Settings& settings,
                                      const std::vector<TrayPanel>& panels, const HiddenServers& hidden,
                                      MonoTime cycle_start, WatchCycleKeys& keys);

// The targets of a search from the server's source and allocations (default first); none when there is
// no address to ask.
std::vector<QueryTarget> watch_targets(const PlayerSource& source, const ServerSummary& server);

// The outcomes, in the order the jobs ended, applied under the watch-entries and history locks: samples
// recorded, entries updated (back-off after a failed search, the cache dropped after two failures),
// the history pruned and saved when due. Answers the changes.
std::vector<PlayerChange> apply_watch_outcomes(Monitor& monitor, std::vector<WatchOutcome> outcomes,
                                               const WatchCycleKeys& keys, std::uint64_t unix_time);

// Runs the jobs, at most `max_running` at once; the outcomes in the order the jobs ended.
Task<std::vector<WatchOutcome>> run_watch_jobs(std::vector<WatchJob> jobs, WatchQuery query,
                                               std::size_t max_running = kWatchMaxRunning);

// One whole cycle.
Task<void> players_watch_cycle(std::shared_ptr<Monitor> monitor, PlayersWatchHooks hooks);
// The cycles, for ever.
Task<void> players_watch_loop(std::shared_ptr<Monitor> monitor, PlayersWatchHooks hooks);
// Starts players_watch_loop as a task of the runtime.
void start_players_watch(std::shared_ptr<Monitor> monitor, PlayersWatchHooks hooks);

}  // namespace vorn
