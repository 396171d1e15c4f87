/*
 * Keeps the monitor's event log, a deque capped at kEventLogCap and rewritten to events.json after
 * every append when a data directory is known. It loads the stored events at startup and answers
 * recent events newest first. Noting an intended action records it as pending in the transitions,
 * clears any suspicion or flag, and logs it; withdrawing it later restores what the note replaced,
 * unless something newer has happened.
 */
#include "monitor/events.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "monitor/files.h"
#include "util/json_read.h"

namespace vorn {

void append_event(EventLog& log, Event event) {
  log.entries.push_back(std::move(event));
  while (log.entries.size() > kEventLogCap) log.entries.pop_front();
  // The whole file is rewritten on each append; through log_event this happens under event_log_mu.
  save_events(log);
}

void log_event(Monitor& monitor, Event event) {
  std::lock_guard lk(monitor.event_log_mu);
  append_event(monitor.event_log, std::move(event));
}

void save_events(const EventLog& log) {
  // Without a path, events live only in memory.
  if (!log.path) return;
  std::string text = "[";
  bool first = true;
  for (const Event& e : log.entries) {
    if (!first) text += ',';
    first = false;
    text += event_json(e);
  }
  text += ']';
  (void)replace_file(*log.path, text);
}

std::vector<Event> recent_events(Monitor& monitor, const std::optional<std::string>& panel_id,
                                 std::size_t limit) {
  // Walks from newest to oldest, filtering by panel before counting, so a limit of 2 gives the two
  // newest events of that panel.
  limit = std::min(limit, kEventLogCap);
  std::vector<Event> out;
  std::lock_guard lk(monitor.event_log_mu);
  for (auto it = monitor.event_log.entries.rbegin(); it != monitor.event_log.entries.rend(); ++it) {
    if (out.size() >= limit) break;
    if (panel_id && it->panel_id != *panel_id) continue;
    out.push_back(*it);
  }
  return out;
}

std::string events_json(const std::vector<Event>& events) {
  std::string text = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i) text += ',';
    text += event_json(events[i]);
  }
  text += ']';
  return text;
}

EventLog load_event_log(const std::optional<std::filesystem::path>& dir, LoadNote* note) {
  EventLog log;
  if (!dir) return log;
  log.path = *dir / "events.json";
  LoadNote ignored;
  // When the caller passes no note, load remarks go to a local that is discarded.
  for_each_stored_element(*log.path, note ? *note : ignored, [&](std::string_view element) {
    auto e = read_text_as<Event>(element, read_event);
    if (!e) return false;
    log.entries.push_back(std::move(e).value());
    // Only the last kEventLogCap events stored are kept.
    if (log.entries.size() > kEventLogCap) log.entries.pop_front();
    return true;
  });
  return log;
}

IntendedAction note_intended_action(Monitor& monitor, std::string_view panel_id, std::string_view identifier,
                                    std::string_view detail) {
  IntendedAction note;
  // Each piece of state it replaces is recorded, so withdraw_intended_action can restore it.
  note.key = server_key(panel_id, identifier);
  {
    std::lock_guard lk(monitor.transitions_mu);
    Transitions& t = monitor.transitions;
    note.noted = monitor.clock->mono_now();
    if (auto it = t.pending_actions.find(note.key); it != t.pending_actions.end())
      note.previous_pending = it->second;
    // Clearing the suspicion and flag keeps a stop that follows the requested action from being
    // reported.
    if (auto it = t.suspect.find(note.key); it != t.suspect.end()) {
      note.previous_suspect = it->second;
      t.suspect.erase(it);
    }
    note.was_flagged = t.flagged.erase(note.key) > 0;
    if (auto it = t.last_state.find(note.key); it != t.last_state.end()) note.last_state = it->second;
    // The noted instant identifies this note; a later note overwrites it.
    t.pending_actions[note.key] = note.noted;
  }
  Event e;
  e.panel_id = std::string(panel_id);
  e.identifier = std::string(identifier);
  // Falls back to the identifier when the panel has no snapshot or the server is not in it.
  e.server_name = std::string(identifier);
  {
    std::lock_guard lk(monitor.snapshots_mu);
    if (auto it = monitor.snapshots.find(e.panel_id); it != monitor.snapshots.end()) {
      e.panel_name = it->second.name;
      for (const ServerSummary& s : it->second.servers) {
        if (s.identifier == identifier) {
          e.server_name = s.name;
          break;
        }
      }
    }
  }
  e.kind = EventKind::Action;
  e.detail = std::string(detail);
  e.at = monitor.clock->unix_now();
  log_event(monitor, std::move(e));
  return note;
}

void withdraw_intended_action(Monitor& monitor, const IntendedAction& note) {
  std::lock_guard lk(monitor.transitions_mu);
  Transitions& t = monitor.transitions;
  auto pending = t.pending_actions.find(note.key);
  // A later note of the same server stands; so does a comparison that has seen the server since.
  if (pending == t.pending_actions.end() || pending->second != note.noted) return;
  if (note.previous_pending)
    pending->second = *note.previous_pending;
  else
    t.pending_actions.erase(pending);
  auto last = t.last_state.find(note.key);
  std::optional<std::string> now_state;
  if (last != t.last_state.end()) now_state = last->second;
  // A changed last state or a new suspicion means a comparison ran in between, so the earlier
  // suspicion and flag are not restored.
  if (now_state != note.last_state || t.suspect.count(note.key)) return;
  if (note.previous_suspect) t.suspect[note.key] = *note.previous_suspect;
  if (note.was_flagged) t.flagged.insert(note.key);
}

}  // namespace vorn
