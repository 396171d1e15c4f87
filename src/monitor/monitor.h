#pragma once
// The shared monitoring state: one per process, created by the setup step and shared by the commands, the
// monitor loop, the players watch, the tray and the window events. Each part that changes sits behind a
// lock of its own. Where several blocking locks are held together they are taken in this order:
// snapshots, panel_errors, event_log, transitions, home_history; and watch_entries before players_history;
// purge_mu is taken before any of them.
// No blocking lock is held across a network wait; a panel's refresh lock (asynchronous) is never taken while
// one is.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alerts/evaluate.h"
#include "alerts/state.h"
#include "monitor/effects.h"
#include "monitor/readings.h"
#include "monitor/records.h"
#include "monitor/summary.h"
#include "players/query.h"
#include "store/settings.h"
#include "util/clock.h"
#include "util/http.h"

namespace vorn {

// Per-server bookkeeping of the state comparison, keyed by server key ("{panelId}/{identifier}").
struct Transitions {
  std::unordered_map<std::string, std::string> last_state;
  // Seen offline right after running; the stop is not yet confirmed.
  std::unordered_map<std::string, MonoTime> suspect;
  // Power actions asked for through the program; each counts for 300 seconds.
  std::unordered_map<std::string, MonoTime> pending_actions;
  // Confirmed unexpected stops not yet acknowledged (kept sorted for the views).
  std::set<std::string> flagged;
};

// A panel's last successful monitor fetch.
struct PanelSnapshot {
  std::string name;
  std::vector<ServerSummary> servers;
  MonoTime fetched;
};

// How often a panel can be read in full within its rate budget, learned at each reading: `period`, the
// shortest time between the starts of two readings that keeps to the budget; `reuse`, how long a reading's
// result serves before the next one starts (the period less what the reading itself took).
struct ReadingPace {
  MonoClock::duration period{};
  MonoClock::duration reuse{};
};

// A panel's last list of every server its key may see (the "all" scope) and the pace of reading it.
struct AllServersList {
  std::vector<ServerSummary> servers;
  MonoTime fetched;
  ReadingPace pace;
};

struct EventLog {
  std::deque<Event> entries;                  // oldest first, at most 500
  std::optional<std::filesystem::path> path;  // events.json; absent: never saved
};

// The method and address that answered a server's last player query.
struct WatchCache {
  QueryMethod method = QueryMethod::A2s;
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const WatchCache&) const = default;
};

// What the players watch knows of one server; the views and the tray read only the count.
struct WatchEntry {
  bool has_count = false;
  std::uint32_t online = 0;
  std::uint32_t max = 0;
  // The names of the last answer, sorted by bytes; absent when it did not list everyone.
  std::optional<std::vector<std::string>> names{};
  // While present, the next cycle asks exactly this and nothing else.
  std::optional<WatchCache> cached{};
  // While in the future, no search is made for this server.
  std::optional<MonoTime> retry_at{};
  std::uint32_t failures = 0;  // consecutive failures of the cached method
};

// The hourly player counts of every watched server and their save bookkeeping.
struct PlayersHistory {
  std::unordered_map<std::string, std::deque<Bucket>> buckets;  // server key -> hours, oldest first
  std::optional<std::filesystem::path> path;                    // player-history.json
  std::uint64_t last_save = 0;
  bool changed = false;
};

// Server key -> (online, max), for every watch entry that has a count.
using PlayersCounts = std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>>;

struct Monitor {
  static constexpr std::string_view state_key = "monitor";

  Monitor() = default;
  explicit Monitor(Settings initial) : settings(std::move(initial)) {}

  // Set once, before the monitor is shared.
  std::optional<std::filesystem::path> data_directory;
  // What the monitor tells the shell; none: nobody listens (a bare monitor in tests).
  std::shared_ptr<MonitorEffects> effects;
  std::shared_ptr<Clock> clock = system_clock();

  mutable std::shared_mutex settings_mu;
  Settings settings;

  // The alert book in force, the webhook client and the delivery statuses; shared with the deliveries
  // under way.
  std::shared_ptr<AlertState> alerts = std::make_shared<AlertState>();

  std::mutex rule_states_mu;
  RuleStates rule_states;

  std::mutex transitions_mu;
  Transitions transitions;

  std::mutex snapshots_mu;
  std::unordered_map<std::string, PanelSnapshot> snapshots;
  // Under snapshots_mu: the pace of reading each panel's own servers, and each panel's last "all" list.
  std::unordered_map<std::string, ReadingPace> reading_paces;
  std::unordered_map<std::string, AllServersList> all_lists;

  std::mutex panel_errors_mu;
  std::unordered_map<std::string, std::string> panel_errors;
  // When each panel's last refresh failed (entries of panel_errors set by a refresh); under panel_errors_mu.
  std::unordered_map<std::string, MonoTime> failed_at;

  std::mutex event_log_mu;
  EventLog event_log;

  std::mutex watch_entries_mu;
  std::unordered_map<std::string, WatchEntry> watch_entries;

  std::mutex players_history_mu;
  PlayersHistory players_history;

  std::mutex home_history_mu;
  std::deque<Sample> home_history;  // oldest first, at most 240
  std::atomic<std::uint64_t> sample_count{0};

  // Each panel's readings: one monitor refresh of a panel at a time, different panels side by side, and who
  // waits for a reading that the panel's rate budget holds back. Made on first use and kept (a few bytes per
  // panel id ever refreshed).
  std::mutex readings_mu;
  std::unordered_map<std::string, std::shared_ptr<PanelReadings>> readings;
  // Set once by the setup step after the tray icon was built.
  std::atomic<bool> tray_present{false};

  // Held across a whole state comparison and a whole purge, outside every other lock, so that a refresh
  // that ends after its panel was removed cannot bring the panel back. Counts the purges of each panel.
  std::mutex purge_mu;
  std::unordered_map<std::string, std::uint64_t> purges;
};

// A copy of the running settings, taken under the read side of their lock.
Settings settings_snapshot(const Monitor& m);
// Sets english_ui from the record's language, then puts the record in place of the running copy.
void store_settings(Monitor& m, Settings s);

// Tells the shell through the monitor's effects, when it has any.
void notify(Monitor& m, std::string title, std::string body);
void picture_changed(Monitor& m);

// The counts of the watch entries; the caller holds watch_entries_mu.
PlayersCounts players_counts(const std::unordered_map<std::string, WatchEntry>& entries);

// "{panelId}/{identifier}"
std::string server_key(std::string_view panel_id, std::string_view identifier);
// Whether `key` belongs to the panel: it begins with the panel id followed by "/".
bool key_of_panel(std::string_view key, std::string_view panel_id);

}  // namespace vorn
