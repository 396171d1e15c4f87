/*
 * Keeps one small state machine per server key across fetches, using four shared Transitions
 * collections: last_state, suspect (when a running server was first seen offline), flagged
 * (confirmed stops) and pending_actions (requested actions). A running server seen offline becomes
 * suspect, and it becomes a confirmed stop only if still offline once kStopConfirmation has
 * elapsed. Any other state clears the suspicion silently.
 */
#include "monitor/comparison.h"

#include <unordered_set>

namespace vorn {

std::vector<TransitionNotice> compare_states(Transitions& t, std::string_view panel_id,
                                             const std::vector<ServerSummary>& servers, MonoTime now) {
  std::vector<TransitionNotice> notices;

  // Requested actions expire for every panel; an entry dated after `now` stays.
  std::erase_if(t.pending_actions,
                [&](const auto& kv) { return elapsed_at_least(kv.second, now, kPendingActionWindow); });

  std::unordered_set<std::string> current;
  current.reserve(servers.size());
  for (const ServerSummary& s : servers) current.insert(server_key(panel_id, s.identifier));
  // Only keys of this panel can vanish, so entries of other panels are untouched.
  auto vanished = [&](const std::string& key) { return key_of_panel(key, panel_id) && !current.count(key); };
  std::erase_if(t.last_state, [&](const auto& kv) { return vanished(kv.first); });
  std::erase_if(t.suspect, [&](const auto& kv) { return vanished(kv.first); });
  std::erase_if(t.flagged, vanished);

  for (const ServerSummary& s : servers) {
    const std::string& state = s.state;
    // "unknown" leaves every record of the server as it was.
    if (state == "unknown") continue;
    std::string key = server_key(panel_id, s.identifier);

    if (auto sus = t.suspect.find(key); sus != t.suspect.end()) {
      if (state == "offline") {
        // Suspected at 0 s, still offline at 5 s: wait. Offline again at 8 s or later: confirmed.
        if (!elapsed_at_least(sus->second, now, kStopConfirmation)) continue;
        t.suspect.erase(sus);
        t.flagged.insert(key);
        notices.push_back({TransitionNotice::Kind::Stopped, s.identifier, s.name});
        t.last_state[key] = "offline";
        continue;
      }
      // Any other state ends the suspicion without a notice and is then compared as usual.
      t.suspect.erase(sus);
    }

    bool requested = t.pending_actions.count(key) > 0;
    if (auto last = t.last_state.find(key); last != t.last_state.end()) {
      const std::string& previous = last->second;
      // Only a direct running-to-offline change with no requested action raises suspicion.
      if (state == "offline" && previous == "running" && !requested) {
        t.suspect[key] = now;
        continue;
      }
      if (state == "running" && previous != "running") {
        t.flagged.erase(key);
        // A first sighting has no previous state, so it is recorded silently and never reported as
        // a start.
        if (!requested) notices.push_back({TransitionNotice::Kind::Started, s.identifier, s.name});
      }
    }
    t.last_state[key] = state;
  }
  return notices;
}

}  // namespace vorn
