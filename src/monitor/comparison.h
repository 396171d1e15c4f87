#pragma once
// The state comparison run after every successful monitor fetch of a panel: finds unexpected stops (running
// straight to offline, nobody having asked, still offline at least 8 seconds later) and starts, keeps the
// flagged stops, stores the snapshot, logs and notifies.
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor.h"

namespace vorn {

inline constexpr std::chrono::seconds kStopConfirmation{8};
inline constexpr std::chrono::seconds kPendingActionWindow{300};

struct TransitionNotice {
  enum class Kind { Stopped, Started } kind;
  std::string identifier;
  std::string name;
};

// Compares the fetched servers of one panel with what the transitions know, at the monotonic instant
// `now`, and updates them. Returns the stops and starts found, in list order.
std::vector<TransitionNotice> compare_states(Transitions& transitions, std::string_view panel_id,
                                             const std::vector<ServerSummary>& servers, MonoTime now);

// Brings the monitor up to date with a panel's freshly fetched servers: compares the states, stores the
// snapshot, logs and notifies the stops and starts, rebuilds the tray. Runs under purge_mu.
void apply_snapshot(Monitor& monitor, std::string_view panel_id, std::string_view panel_name,
                    std::vector<ServerSummary> servers);

}  // namespace vorn
