#pragma once
// Keeping the monitor's picture of every panel current: the one road by which the monitor fetches a
// panel's servers (reusing a young snapshot, one fetch at a time), the background loop that refreshes every
// panel, and the removal of a panel's every trace.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/panel_client.h"
#include "monitor/monitor.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

inline constexpr std::chrono::seconds kFirstPassDelay{3};
inline constexpr std::chrono::seconds kPassPeriod{30};
inline constexpr std::chrono::seconds kSuspectPassPeriod{10};
// How long a failed refresh of a panel is answered again instead of being tried anew.
inline constexpr std::chrono::seconds kFailureMemory{10};
// A panel whose full reading fits its rate budget at least this often is read as often as asked; a larger
// one keeps its snapshot for as long as its budget requires.
inline constexpr std::chrono::seconds kFitPeriod{10};

// A copy of the panel's snapshot servers when the snapshot is at most `max_age` old; never for a max age
// of zero.
std::optional<std::vector<ServerSummary>> cached_servers(Monitor& monitor, std::string_view panel_id,
                                                         MonoClock::duration max_age);

// The message of the panel's last refresh when it failed at most min(`max_age`, kFailureMemory) ago; never
// for a max age of zero.
std::optional<std::string> remembered_failure(Monitor& monitor, std::string_view panel_id,
                                              MonoClock::duration max_age);

// The panel's servers, from a snapshot at most `max_age` old or fetched anew (then compared and stored),
// or the failure's message, which is also kept as the panel's error. A failure at most min(`max_age`,
// kFailureMemory) old is answered again without a fetch. Refreshes of one panel run one at a time (a caller
// that waited takes the result that ended meanwhile); different panels refresh side by side.
// The panel's own polling keeps to its rate budget (api/rate_budget.h). A panel whose full reading does not
// fit the budget every kFitPeriod keeps its snapshot for as long as its pace requires, then answers the last
// snapshot while one reading runs in the background. A reading that has to wait for room in the budget goes
// on by itself while a fresh call (max age zero), or a call that has a snapshot, answers the last snapshot
// (a fresh call without one: the rate-limit message); a call without a snapshot waits for the panel's
// first figures. While the panel asks to wait, the last snapshot stands in without an error, except for a
// fresh call, which answers the rate-limit message.
Task<Result<std::vector<ServerSummary>>> refresh_panel(std::shared_ptr<Monitor> monitor, std::string panel_id,
                                                       MonoClock::duration max_age);

// Every server the key may see (the "all" scope), straight from the panel, neither compared nor stored as
// the snapshot. While the panel's budget is tight the servers of the snapshot keep their resources from it
// (one reading serves both lists), and a list whose own reading does not fit is reused as its pace
// requires; while the panel asks to wait the last list stands in. `fresh` (the user asked): the panel's
// refusal answers the rate-limit message, and a reading that has to wait for room in the budget goes on by
// itself while the last list (else the rate-limit message) answers.
Task<Result<std::vector<ServerSummary>>> list_all_servers(std::shared_ptr<Monitor> monitor,
                                                          std::string panel_id, ApiClient client, bool fresh);

// Forgets the panel: its servers' transitions, snapshot, error, events, rule states and player history.
void purge_panel(Monitor& monitor, std::string_view panel_id);

// One pass of the loop: reload the panels, purge removed ones, refresh each in turn, rebuild the tray and
// take the home-history sample. A panel's reading that has to wait for room in its rate budget goes on by
// itself while the pass moves on to the next panel (later passes leave that panel alone until it ends).
// `period` is the current pass period; answers the next one.
Task<MonoClock::duration> monitor_pass(std::shared_ptr<Monitor> monitor, MonoClock::duration period);
// The background loop: the first pass 3 seconds after the start, then one period after the end of each
// pass (10 seconds while a stop is being confirmed, else 30). Never returns.
Task<void> monitor_loop(std::shared_ptr<Monitor> monitor);
// Starts monitor_loop as a task of the runtime.
void start_monitor_loop(std::shared_ptr<Monitor> monitor);

}  // namespace vorn
