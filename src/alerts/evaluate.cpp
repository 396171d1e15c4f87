/*
 * Turns one panel's fetched server facts into alert notices. Each enabled rule is walked over the
 * servers it covers, the server's metric is judged, and a per-rule, per-server RuleState moves
 * through breach start, firing and clearing. The caller owns the states map and carries it between
 * calls; it is keyed by state_key. evaluate_rules updates and prunes that map, while
 * player_change_notices only stamps last_fired for join and leave rules in the same map. Delays
 * and cooldowns are counted in seconds from the `now` passed in.
 */
#include "alerts/evaluate.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "util/text.h"

namespace vorn {

namespace {

// Bytes per mebibyte: turns the *_limit_mb limits into bytes so that usage becomes a percent.
constexpr double kMiB = 1048576.0;

// Breaching and Clear drive the state changes in evaluate_rules. LeaveAlone means this round says
// nothing, so the state is left exactly as it was.
enum class Judgement { Breaching, Clear, LeaveAlone };

// A default Verdict is Clear with no value, which is what `return {}` yields in judge, so a server
// that is not running clears its cpu, memory and empty rules.
struct Verdict {
  Judgement judgement = Judgement::Clear;
  std::optional<double> value;
};

// A value above the threshold breaches; one that is not a number never does.
Verdict compare(double value, double threshold) {
  return {value > threshold ? Judgement::Breaching : Judgement::Clear, value};
}

// Picks the measurement for the rule's metric. For example, cpu_absolute 180 with cpu_limit 200
// gives 90 percent, and with a limit of 0 the absolute value is compared as is. Memory of
// 1073741824 bytes against a 2048 MiB limit gives 50 percent. A zero memory or disk limit clears
// the rule.
Verdict judge(const Rule& rule, const ServerFacts& f, const RuleState& state) {
  const ServerSummary& s = *f.server;
  bool running = s.state == "running";
  switch (rule.metric) {
    case Metric::Cpu: {
      if (!running) return {};
      double v = s.cpu_limit != 0 ? s.cpu_absolute / static_cast<double>(s.cpu_limit) * 100 : s.cpu_absolute;
      return compare(v, rule.threshold);
    }
    case Metric::Memory:
      if (!running || s.memory_limit_mb == 0) return {};
      return compare(
          static_cast<double>(s.memory_bytes) / (static_cast<double>(s.memory_limit_mb) * kMiB) * 100,
          rule.threshold);
    case Metric::Disk:
      if (s.disk_limit_mb == 0) return {};
      return compare(static_cast<double>(s.disk_bytes) / (static_cast<double>(s.disk_limit_mb) * kMiB) * 100,
                     rule.threshold);
    case Metric::Empty:
      if (!running) return {};
      // With an unknown player count, an empty-server breach already under way is neither reset
      // nor fired.
      if (!f.players) return {Judgement::LeaveAlone, std::nullopt};
      return {f.players->first == 0 ? Judgement::Breaching : Judgement::Clear,
              static_cast<double>(f.players->first)};
    // Breaches when this refresh confirmed a stop, and keeps breaching while a fired alert's
    // server is not running, so it clears only once the server runs again.
    case Metric::Stopped:
      return {(f.stopped_now || (state.active && !running)) ? Judgement::Breaching : Judgement::Clear,
              std::nullopt};
    default:
      return {Judgement::LeaveAlone, std::nullopt};
  }
}

// Clamps to 0 when the stored time is later than `now`, so a backward clock step cannot wrap
// around to a huge unsigned value.
std::uint64_t since_then(std::uint64_t now, std::uint64_t then) {
  return now >= then ? now - then : 0;
}

// Builds the notice for the cpu, memory, disk, empty and stopped rules; names and count keep their
// defaults.
AlertNotice notice_for(const Rule& rule, std::string_view panel_id, const ServerSummary& s,
                       std::optional<double> value, std::uint64_t now, bool resolved) {
  AlertNotice n;
  n.value = value;
  n.rule = clone_rule(rule);
  n.panel_id = std::string(panel_id);
  n.identifier = s.identifier;
  n.server_name = s.name;
  n.at = now;
  n.resolved = resolved;
  return n;
}

// For example, rule "r1", panel "p" and server "abc" give "r1|p/abc". The pruning in
// evaluate_rules splits the key on its first '|' and searches it for "|p/".
std::string state_key(std::string_view rule_id, std::string_view panel_id, std::string_view identifier) {
  std::string k(rule_id);
  k += '|';
  k += panel_id;
  k += '/';
  k += identifier;
  return k;
}

// Folds only A–Z, so every other byte, UTF-8 included, must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

}  // namespace

bool rule_covers(const Rule& rule, std::string_view panel_id, std::string_view identifier, bool hidden) {
  if (rule.all_servers) return !hidden;
  for (auto& entry : rule.servers) {
    auto slash = entry.find('/');
    if (slash == std::string::npos) continue;
    std::string_view e = entry;
    if (e.substr(0, slash) != panel_id) continue;
    std::string_view rest = e.substr(slash + 1);
    if (rest == "*" || rest == identifier) return true;
  }
  return false;
}

std::vector<AlertNotice> evaluate_rules(const std::vector<Rule>& rules, std::string_view panel_id,
                                        const std::vector<ServerFacts>& facts, RuleStates& states,
                                        std::uint64_t now) {
  std::vector<AlertNotice> notices;
  std::unordered_set<std::string> seen;
  // Holds views into the rules' ids, used by the prune at the end together with `seen`, which
  // collects every covered key of this round.
  std::unordered_set<std::string_view> enabled;
  for (const Rule& rule : rules) {
    if (!rule.enabled) continue;
    enabled.insert(rule.id);
    // A server listed twice in `facts` is judged once per rule, on its first entry.
    std::unordered_set<std::string_view> judged;
    for (const ServerFacts& f : facts) {
      const ServerSummary& s = *f.server;
      if (!rule_covers(rule, panel_id, s.identifier, f.hidden) || !judged.insert(s.identifier).second)
        continue;
      std::string key = state_key(rule.id, panel_id, s.identifier);
      seen.insert(key);
      // Join and leave keys are still marked seen, so their states survive the prune; those rules
      // are judged in player_change_notices.
      if (rule.metric == Metric::Join || rule.metric == Metric::Leave) continue;
      // Creates the state of a newly covered pair before the unknown check, so an unknown server
      // still has a kept entry.
      RuleState& st = states[key];
      if (s.state == "unknown") continue;
      Verdict v = judge(rule, f, st);
      if (v.judgement == Judgement::LeaveAlone) continue;
      if (v.judgement == Judgement::Breaching) {
        // The first breaching round records `since` and counts 0 elapsed seconds.
        std::uint64_t elapsed = 0;
        if (!st.since)
          st.since = now;
        else
          elapsed = since_then(now, *st.since);
        // Stopped fires without waiting. For example, with for_mins 5 and since 1000, at 1200 the
        // elapsed 200 seconds are under 300, so the rule waits; at 1300 it may fire.
        bool waiting = rule.metric != Metric::Stopped && elapsed < std::uint64_t(rule.for_mins) * 60;
        // last_fired survives clearing, so a breach that recurs within cooldown_mins does not fire
        // again. `active` blocks a second firing within one breach.
        bool cooled =
            !st.last_fired || since_then(now, *st.last_fired) >= std::uint64_t(rule.cooldown_mins) * 60;
        if (!waiting && !st.active && cooled) {
          st.active = true;
          st.last_fired = now;
          notices.push_back(notice_for(rule, panel_id, s, v.value, now, false));
        }
      } else {
        // A resolved notice is sent only for a breach that fired. Clearing resets `since`, so the
        // next breach waits the full for_mins again.
        if (st.active && rule.notify_resolved)
          notices.push_back(notice_for(rule, panel_id, s, v.value, now, true));
        st.active = false;
        st.since.reset();
      }
    }
  }
  // The prune drops keys without '|', keys of rules not enabled (all keys when none are), and this
  // panel's keys not seen this round. Other panels' keys of enabled rules stay.
  std::string this_panel = "|" + std::string(panel_id) + "/";
  std::erase_if(states, [&](const auto& entry) {
    const std::string& key = entry.first;
    auto bar = key.find('|');
    if (bar == std::string::npos || enabled.empty()) return true;
    if (!enabled.count(std::string_view(key).substr(0, bar))) return true;
    return key.find(this_panel) != std::string::npos && !seen.count(key);
  });
  return notices;
}

// With watched names, only case-insensitive matches against the trimmed watch names are kept, and
// the count becomes their number. For example, joined ["Alice", "bob"] with names [" BOB "] keeps
// ["bob"] with count 1. A rule with nothing to tell is skipped without touching its cooldown.
std::vector<AlertNotice> player_change_notices(const std::vector<Rule>& rules, std::string_view panel_id,
                                               std::string_view identifier, std::string_view server_name,
                                               bool visible, const PlayerDelta& change, RuleStates& states,
                                               std::uint64_t now) {
  std::vector<AlertNotice> notices;
  for (const Rule& rule : rules) {
    if (!rule.enabled || (rule.metric != Metric::Join && rule.metric != Metric::Leave)) continue;
    if (!rule_covers(rule, panel_id, identifier, !visible && rule.all_servers)) continue;
    bool join = rule.metric == Metric::Join;
    const auto& names = join ? change.joined : change.left;
    std::uint32_t count = join ? change.joined_count : change.left_count;
    std::vector<std::string> kept;
    std::uint32_t n = count;
    if (!rule.names.empty()) {
      for (auto& name : names)
        if (std::any_of(rule.names.begin(), rule.names.end(), [&](const std::string& watched) {
              return equals_ignore_ascii_case(name, trim_white_space(watched));
            }))
          kept.push_back(name);
      n = static_cast<std::uint32_t>(kept.size());
    } else {
      kept = names;
    }
    if (n == 0) continue;
    // Only the cooldown applies here, with no for_mins and no active flag: each change outside the
    // cooldown fires.
    RuleState& st = states[state_key(rule.id, panel_id, identifier)];
    if (st.last_fired && since_then(now, *st.last_fired) < std::uint64_t(rule.cooldown_mins) * 60) continue;
    st.last_fired = now;
    AlertNotice notice;
    notice.value = static_cast<double>(change.online);
    notice.rule = clone_rule(rule);
    notice.panel_id = std::string(panel_id);
    notice.identifier = std::string(identifier);
    notice.server_name = std::string(server_name);
    notice.names = std::move(kept);
    notice.at = now;
    notice.count = n;
    notices.push_back(std::move(notice));
  }
  return notices;
}

}  // namespace vorn
