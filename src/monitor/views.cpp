/*
 * Builds the dashboard views from the monitor's shared state, then turns them into the overview
 * JSON and the home-history sample. build_views copies the player counts and reads the
 * hidden-server layouts before locking. It then holds the snapshot, error and event-log locks
 * together while it fills one view per profile, and takes the transition and history locks inside
 * them. overview_json writes its outer object by hand, with server_view_json and samples_json
 * writing the nested parts. sample_from_views sums over the same views, so hidden servers count in
 * neither.
 */
#include "monitor/views.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "monitor/home_history.h"
#include "store/layout.h"
#include "store/panels.h"

namespace vorn {
namespace {

constexpr std::uint64_t kDaySecs = 86'400;
constexpr std::uint64_t kWeekSecs = 604'800;

using ojson = nlohmann::ordered_json;

// Compact output, with invalid UTF-8 replaced instead of raising an exception, so odd text from a
// panel cannot make the dump fail.
std::string dump_view(const ojson& j) {
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Absent text is written as JSON null rather than leaving the key out.
ojson optional_text(const std::optional<std::string>& s) {
  return s ? ojson(*s) : ojson(nullptr);
}

}  // namespace

MonitorViews build_views(Monitor& monitor, const std::vector<PanelProfile>& profiles,
                         const std::optional<std::filesystem::path>& dir) {
  PlayersCounts counts;
  {
    std::lock_guard lk(monitor.watch_entries_mu);
    counts = players_counts(monitor.watch_entries);
  }
  // The layouts are read before the locks are taken, so that no file is read while they are held.
  std::vector<std::unordered_set<std::string>> hidden(profiles.size());
  if (dir) {
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      auto layout = load_layout(*dir, profiles[i].id);
      // A layout that cannot be loaded leaves that panel with nothing hidden.
      if (layout) hidden[i].insert(layout->hidden.begin(), layout->hidden.end());
    }
  }

  MonitorViews views;
  views.panels.reserve(profiles.size());
  // The locks are taken in the order snapshots, errors, event log and stay held until the function
  // returns, including while the transition and history locks are taken below.
  std::lock_guard snapshots_lk(monitor.snapshots_mu);
  std::lock_guard errors_lk(monitor.panel_errors_mu);
  std::lock_guard events_lk(monitor.event_log_mu);
  std::uint64_t now = monitor.clock->unix_now();
  MonoTime mono_now = monitor.clock->mono_now();
  // Clamped to zero so that a clock less than a week past the epoch cannot wrap the unsigned
  // subtraction; day_start below works the same way.
  std::uint64_t week_start = now >= kWeekSecs ? now - kWeekSecs : 0;
  std::uint64_t day_start = now >= kDaySecs ? now - kDaySecs : 0;

  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const PanelProfile& profile = profiles[i];
    PanelView view;
    view.panel_id = profile.id;
    view.name = profile.name;
    view.base_url = profile.base_url;
    view.has_admin = profile.has_admin;
    if (auto snap = monitor.snapshots.find(profile.id); snap != monitor.snapshots.end()) {
      for (const ServerSummary& s : snap->second.servers) {
        if (hidden[i].count(s.identifier)) continue;
        if (auto c = counts.find(server_key(profile.id, s.identifier)); c != counts.end())
          view.players.emplace(s.identifier, c->second);
        view.servers.push_back(s);
      }
      MonoTime fetched = snap->second.fetched;
      // age_secs stays empty when the panel has no snapshot; a fetch time not before now gives 0.
      // The cast truncates, so a snapshot fetched 95.7 seconds ago shows 95.
      view.age_secs = mono_now > fetched
                          ? std::chrono::duration_cast<std::chrono::seconds>(mono_now - fetched).count()
                          : 0;
    }
    if (auto err = monitor.panel_errors.find(profile.id); err != monitor.panel_errors.end())
      view.error = err->second;
    // Counts only this panel's Stopped events at or after week_start, and the whole log is scanned
    // once for each profile.
    for (const Event& e : monitor.event_log.entries)
      if (e.kind == EventKind::Stopped && e.panel_id == profile.id && e.at >= week_start) ++view.stops7d;
    views.panels.push_back(std::move(view));
  }
  {
    std::lock_guard transitions_lk(monitor.transitions_mu);
    views.alerts.assign(monitor.transitions.flagged.begin(), monitor.transitions.flagged.end());
    std::lock_guard history_lk(monitor.home_history_mu);
    views.history = monitor.home_history;
  }
  // Counts Stopped events of every panel in the log, including panels that have no profile in this
  // call.
  for (const Event& e : monitor.event_log.entries)
    if (e.kind == EventKind::Stopped && e.at >= day_start) ++views.stops24h;
  return views;
}

void server_view_json(const std::vector<ServerSummary>& servers, std::string& out) {
  out += '[';
  bool first = true;
  for (const ServerSummary& s : servers) {
    if (!first) out += ',';
    first = false;
    ojson allocations = ojson::array();
    for (const ServerAllocation& a : s.allocations)
      allocations.push_back(ojson{{"host", a.host}, {"port", a.port}, {"isDefault", a.is_default}});
    ojson j;
    j["allocations"] = std::move(allocations);
    j["identifier"] = s.identifier;
    j["name"] = s.name;
    j["node"] = s.node;
    j["description"] = optional_text(s.description);
    j["address"] = optional_text(s.address);
    j["state"] = s.state;
    // JSON has no form for NaN or infinity, so such a CPU figure is written as null.
    j["cpuAbsolute"] = std::isfinite(s.cpu_absolute) ? ojson(s.cpu_absolute) : ojson(nullptr);
    j["cpuLimit"] = s.cpu_limit;
    j["memoryBytes"] = s.memory_bytes;
    j["memoryLimitMb"] = s.memory_limit_mb;
    j["diskBytes"] = s.disk_bytes;
    j["diskLimitMb"] = s.disk_limit_mb;
    out += dump_view(j);
  }
  out += ']';
}

std::string overview_json(const MonitorViews& views) {
  // Every value still goes through dump_view so its strings are escaped, while the servers array
  // is appended straight into out.
  std::string out = "{\"panels\":[";
  bool first = true;
  for (const PanelView& p : views.panels) {
    if (!first) out += ',';
    first = false;
    out += "{\"panelId\":" + dump_view(ojson(p.panel_id));
    out += ",\"name\":" + dump_view(ojson(p.name));
    out += ",\"baseUrl\":" + dump_view(ojson(p.base_url));
    out += p.has_admin ? ",\"hasAdmin\":true" : ",\"hasAdmin\":false";
    out += ",\"servers\":";
    server_view_json(p.servers, out);
    ojson players = ojson::object();
    for (const auto& [id, count] : p.players)
      players[id] = ojson{{"online", count.first}, {"max", count.second}};
    out += ",\"players\":" + dump_view(players);
    out += ",\"error\":" + dump_view(optional_text(p.error));
    out += ",\"ageSecs\":" + (p.age_secs ? std::to_string(*p.age_secs) : std::string("null"));
    out += ",\"stops7d\":" + std::to_string(p.stops7d) + "}";
  }
  out += "],\"alerts\":" + dump_view(ojson(views.alerts));
  out += ",\"history\":" + samples_json(views.history);
  out += ",\"stops24h\":" + std::to_string(views.stops24h) + "}";
  return out;
}

Sample sample_from_views(const MonitorViews& views, std::uint64_t at) {
  Sample s;
  s.at = at;
  for (const PanelView& p : views.panels) {
    for (const ServerSummary& server : p.servers) {
      ++s.total;
      if (server.state != "running") continue;
      ++s.online;
      s.cpu += server.cpu_absolute;
      s.memory_bytes += server.memory_bytes;
    }
    for (const auto& [_, count] : p.players) s.players += count.first;
  }
  return s;
}

// The sample is stamped with the monitor clock's Unix time at the moment of the call.
void take_sample(Monitor& monitor, const MonitorViews& views) {
  add_sample(monitor, sample_from_views(views, monitor.clock->unix_now()));
}

}  // namespace vorn
