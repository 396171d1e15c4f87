#pragma once
// The event log: what happened to the watched servers, the last 500 events, written whole to events.json
// after every change.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/files.h"
#include "monitor/monitor.h"

namespace vorn {

inline constexpr std::size_t kEventLogCap = 500;

// Appends under the caller's event_log lock: pushes, drops the oldest beyond 500, saves.
void append_event(EventLog& log, Event event);
// Takes the event_log lock and appends.
void log_event(Monitor& monitor, Event event);
// Writes events.json (compact, oldest first) through events.json.tmp; failures are silent.
void save_events(const EventLog& log);

// The newest events first, of one panel or of all, at most `limit` (and never more than 500).
std::vector<Event> recent_events(Monitor& monitor, const std::optional<std::string>& panel_id,
                                 std::size_t limit);

// A JSON array of events, in the order given.
std::string events_json(const std::vector<Event>& events);

// The log as stored in `dir`/events.json: its last 500 readable events in file order, with the path set.
// A missing file gives an empty log. A file that cannot be read at all gives an empty log too, and an
// entry that cannot be read is left out while the others are kept; `note` says which happened.
EventLog load_event_log(const std::optional<std::filesystem::path>& dir, LoadNote* note = nullptr);

// What note_intended_action changed, so that a request that never reached the panel can be taken back.
struct IntendedAction {
  std::string key;
  MonoTime noted;
  std::optional<MonoTime> previous_pending;
  std::optional<MonoTime> previous_suspect;
  bool was_flagged = false;
  std::optional<std::string> last_state;
};

// Announces that a server will stop or restart at the program's request: for the next 300 seconds its stop
// is not suspected and its start not announced; logs an "action" event with `detail`.
IntendedAction note_intended_action(Monitor& monitor, std::string_view panel_id, std::string_view identifier,
                                    std::string_view detail);
// Takes back a note whose request failed, restoring what the comparison knew of the server, unless the
// comparison has meanwhile moved on. The "action" event stays in the log.
void withdraw_intended_action(Monitor& monitor, const IntendedAction& action);

}  // namespace vorn
