#pragma once
// The monitor's side of the alert rules: after each refresh of a panel it gathers what the evaluation
// needs (the book in force, the hidden servers, the player counts, the confirmed stops) and judges the
// rules; every notice is then logged, starts the automations its rule triggers, shows a desktop notice
// through the monitor's effects (unless the server is muted or the rule asks for none) and goes to the rule's
// webhooks, each delivery a detached task of its own.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/evaluate.h"
#include "alerts/notice.h"
#include "monitor/monitor.h"

namespace vorn {

struct PanelAlerts {
  std::vector<AlertNotice> notices;
  std::vector<Webhook> webhooks;  // of the book the rules were judged by
};

// Judges the rules for a panel's freshly fetched servers; `stopped` are the identifiers whose unexpected
// stop this refresh confirmed. Takes and releases the rule-state lock.
PanelAlerts evaluate_panel_alerts(Monitor& monitor, std::string_view panel_id,
                                  const std::vector<ServerSummary>& servers,
                                  const std::set<std::string>& stopped);

// Tells each notice, in order. Takes the locks it needs one at a time; call it with none held.
void dispatch_alerts(Monitor& monitor, std::string_view panel_id, std::string_view panel_name,
                     const std::vector<Webhook>& webhooks, std::vector<AlertNotice> notices);

// One server's players change, as the players watch found it in a cycle.
struct ServerPlayerDelta {
  std::string panel_id;
  std::string identifier;
  PlayerDelta change;
};

// The join and leave rules for the changes of one players-watch cycle: by panel, the notices of the
// panel's servers (hidden ones only for rules that name them), then their dispatch.
void player_change_alerts(Monitor& monitor, const std::vector<ServerPlayerDelta>& changes, std::uint64_t at);

}  // namespace vorn
