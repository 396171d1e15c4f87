#pragma once
// Alert rule evaluation. After each refresh of a panel, the cpu, memory, disk, empty and stopped rules are
// judged for that panel's servers; a rule fires once per breach (after its `for_mins`, outside its
// cooldown) and, when asked, tells the return to normal of a breach that fired. Join and leave rules fire
// on the players watch's changes, within their cooldown. The states live in the monitor and are never
// saved.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alerts/book.h"
#include "alerts/notice.h"
#include "api/servers.h"

namespace vorn {

// The state of one rule for one server, keyed "{ruleId}|{panelId}/{identifier}".
struct RuleState {
  std::optional<std::uint64_t> since;       // when the current breach began
  std::optional<std::uint64_t> last_fired;  // kept across breaches
  bool active = false;                      // fired and not cleared since

  bool operator==(const RuleState&) const = default;
};

using RuleStates = std::unordered_map<std::string, RuleState>;

// What the evaluation knows of one fetched server.
struct ServerFacts {
  const ServerSummary* server = nullptr;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> players;  // (online, max) when known
  bool stopped_now = false;  // its unexpected stop was confirmed by this refresh
  bool hidden = false;       // hidden in the panel's layout
};

// Whether the rule covers the server: all servers but hidden ones, or those named by "{panelId}/*" or
// "{panelId}/{identifier}" (hidden or not).
bool rule_covers(const Rule& rule, std::string_view panel_id, std::string_view identifier, bool hidden);

// Judges the enabled rules for one panel's servers at `now` (Unix seconds), updates `states` (and prunes
// those of disabled or removed rules, and this panel's entries no longer covered), and answers the notices
// by rule in book order, then by server in list order.
std::vector<AlertNotice> evaluate_rules(const std::vector<Rule>& rules, std::string_view panel_id,
                                        const std::vector<ServerFacts>& facts, RuleStates& states,
                                        std::uint64_t now);

// The players that joined or left one server in one cycle of the players watch.
struct PlayerDelta {
  std::vector<std::string> joined;  // names, when the game listed them all
  std::vector<std::string> left;
  std::uint32_t joined_count = 0;
  std::uint32_t left_count = 0;
  std::uint32_t online = 0;  // after the change
};

// The join and leave notices of one server's change at `now`, within each rule's cooldown.
std::vector<AlertNotice> player_change_notices(const std::vector<Rule>& rules, std::string_view panel_id,
                                               std::string_view identifier, std::string_view server_name,
                                               bool visible, const PlayerDelta& change, RuleStates& states,
                                               std::uint64_t now);

}  // namespace vorn
