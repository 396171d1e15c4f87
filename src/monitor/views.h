#pragma once
// What the dashboards show, built from the monitor: per panel its visible servers, their player counts,
// its last error, the age of its data and its unexpected stops of the week; for the whole program the
// unacknowledged stops, the home history and the stops of the day.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "monitor/monitor.h"

namespace vorn {

struct PanelProfile;

struct PanelView {
  std::string panel_id;
  std::string name;
  std::string base_url;
  bool has_admin = false;
  std::vector<ServerSummary> servers;  // snapshot order, hidden servers left out
  std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>> players;  // identifier -> count
  std::optional<std::string> error;
  std::optional<std::uint64_t> age_secs;
  std::uint64_t stops7d = 0;
};

struct MonitorViews {
  std::vector<PanelView> panels;    // one per profile, in the order given
  std::vector<std::string> alerts;  // flagged server keys, ascending byte order
  std::deque<Sample> history;
  std::uint64_t stops24h = 0;
};

// `dir` is the data directory for the layouts; without it no server is hidden.
MonitorViews build_views(Monitor& monitor, const std::vector<PanelProfile>& profiles,
                         const std::optional<std::filesystem::path>& dir);

// The page's server views of `servers` as a compact JSON array, appended to `out`.
void server_view_json(const std::vector<ServerSummary>& servers, std::string& out);
// The overview reply: compact JSON of the views.
std::string overview_json(const MonitorViews& views);

// The home-history sample of a pass: servers counted over the views, running ones and their figures, and
// the players online.
Sample sample_from_views(const MonitorViews& views, std::uint64_t at);
// Takes the pass's sample and adds it to the home history.
void take_sample(Monitor& monitor, const MonitorViews& views);

}  // namespace vorn
