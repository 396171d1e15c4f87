#include "monitor/refresh.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <unordered_set>

#include "api/rate_budget.h"
#include "api/request.h"
#include "api/servers.h"
#include "monitor/comparison.h"
#include "monitor/events.h"
#include "monitor/panel_access.h"
#include "monitor/views.h"
#include "store/data_dir.h"
#include "store/panels.h"
#include "util/runtime.h"

namespace vorn {
namespace {

std::uint64_t purges_of(Monitor& monitor, const std::string& panel_id) {
  std::lock_guard lk(monitor.purge_mu);
  auto it = monitor.purges.find(panel_id);
  return it == monitor.purges.end() ? 0 : it->second;
}

// The caller holds purge_mu.
bool purged_since(Monitor& monitor, const std::string& panel_id, std::uint64_t purges) {
  auto it = monitor.purges.find(panel_id);
  return (it == monitor.purges.end() ? 0 : it->second) != purges;
}

void record_error(Monitor& monitor, const std::string& panel_id, std::uint64_t purges,
                  const std::string& message) {
  std::lock_guard purge_lk(monitor.purge_mu);
  if (purged_since(monitor, panel_id, purges)) return;
  std::lock_guard lk(monitor.panel_errors_mu);
  monitor.panel_errors[panel_id] = message;
  monitor.failed_at[panel_id] = monitor.clock->mono_now();
}

// The message of the panel's last refresh when it failed at or after `since`.
std::optional<std::string> failed_since(Monitor& monitor, const std::string& panel_id, MonoTime since) {
  std::lock_guard lk(monitor.panel_errors_mu);
  auto at = monitor.failed_at.find(panel_id);
  if (at == monitor.failed_at.end() || at->second < since) return std::nullopt;
  auto err = monitor.panel_errors.find(panel_id);
  if (err == monitor.panel_errors.end()) return std::nullopt;
  return err->second;
}

std::shared_ptr<PanelReadings> readings_of(Monitor& monitor, const std::string& panel_id) {
  std::lock_guard lk(monitor.readings_mu);
  auto& readings = monitor.readings[panel_id];
  if (!readings) readings = std::make_shared<PanelReadings>();
  return readings;
}

ReadingPace pace_of(Monitor& monitor, const std::string& panel_id) {
  std::lock_guard lk(monitor.snapshots_mu);
  auto it = monitor.reading_paces.find(panel_id);
  return it == monitor.reading_paces.end() ? ReadingPace{} : it->second;
}

// Whether reading the panel in full takes more of its budget than one reading every kFitPeriod allows.
bool tight(const ReadingPace& pace) {
  return pace.period > kFitPeriod;
}

// The snapshot's servers when it was taken after `since`.
std::optional<std::vector<ServerSummary>> snapshot_since(Monitor& monitor, const std::string& panel_id,
                                                         MonoTime since) {
  std::lock_guard lk(monitor.snapshots_mu);
  auto it = monitor.snapshots.find(panel_id);
  if (it == monitor.snapshots.end() || it->second.fetched <= since) return std::nullopt;
  return it->second.servers;
}

// What one reading of these servers cost: one request a page of 50, one a server whose resources were read
// (every one neither suspended nor installing, unless `known` had them).
ReadingPace reading_pace(const ApiClient& client, const std::vector<ServerSummary>& servers,
                         const KnownResources* known, MonoClock::duration took) {
  std::size_t cost = std::max<std::size_t>(1, (servers.size() + 49) / 50);
  for (const ServerSummary& s : servers)
    if (s.state != "suspended" && s.state != "installing" && !(known && known->count(s.identifier))) ++cost;
  MonoClock::duration period = rate_budget(client.base_url, ApiFamily::Client, client.key)->period_for(cost);
  return ReadingPace{period, std::max(period - took, MonoClock::duration::zero())};
}

bool rate_limited(std::string_view message) {
  return message == kRateLimited;
}

std::optional<std::vector<PanelProfile>> read_profiles() {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  auto panels = load_panels(*dir);
  if (!panels) return std::nullopt;
  return std::move(panels).value();
}

}  // namespace

std::optional<std::vector<ServerSummary>> cached_servers(Monitor& monitor, std::string_view panel_id,
                                                         MonoClock::duration max_age) {
  if (max_age <= MonoClock::duration::zero()) return std::nullopt;
  MonoTime now = monitor.clock->mono_now();
  std::lock_guard lk(monitor.snapshots_mu);
  auto it = monitor.snapshots.find(std::string(panel_id));
  if (it == monitor.snapshots.end()) return std::nullopt;
  MonoClock::duration age = now > it->second.fetched ? now - it->second.fetched : MonoClock::duration::zero();
  if (age > max_age) return std::nullopt;
  return it->second.servers;
}

std::optional<std::string> remembered_failure(Monitor& monitor, std::string_view panel_id,
                                              MonoClock::duration max_age) {
  if (max_age <= MonoClock::duration::zero()) return std::nullopt;
  MonoTime now = monitor.clock->mono_now();
  MonoClock::duration window = std::min<MonoClock::duration>(max_age, kFailureMemory);
  return failed_since(monitor, std::string(panel_id), now - window);
}

namespace {

// One fetch of the panel's servers, compared and stored; the caller holds the panel's refresh lock. `fresh`:
// the user asked for these very figures, so the panel's refusal is answered rather than the last ones.
Task<Result<std::vector<ServerSummary>>> fetch_and_apply(std::shared_ptr<Monitor> monitor,
                                                         std::string panel_id, bool fresh) {
  std::uint64_t purges = purges_of(*monitor, panel_id);
  auto profile = find_panel(panel_id);
  if (!profile) {
    record_error(*monitor, panel_id, purges, profile.error());
    co_return std::move(profile).take_error();
  }
  auto client = co_await client_for_panel(panel_id);
  if (!client) {
    record_error(*monitor, panel_id, purges, client.error());
    co_return std::move(client).take_error();
  }
  client->urgency = Urgency::Background;
  ReadingWatch::Scope watching(*readings_of(*monitor, panel_id)->own, *client);
  MonoTime began = monitor->clock->mono_now();
  auto servers = co_await fetch_servers(*client, false);
  if (!servers) {
    // While the panel asks to wait, its last figures stand in and no error is shown; a list asked for fresh
    // says why it has none, whatever the monitor happened to keep.
    if (rate_limited(servers.error())) {
      if (fresh) co_return std::move(servers).take_error();
      if (auto last = cached_servers(*monitor, panel_id, MonoClock::duration::max()))
        co_return std::move(*last);
    }
    record_error(*monitor, panel_id, purges, servers.error());
    co_return std::move(servers).take_error();
  }
  ReadingPace pace = reading_pace(*client, servers.value(), nullptr, monitor->clock->mono_now() - began);
  {
    std::lock_guard purge_lk(monitor->purge_mu);
    // The panel was removed while it was being fetched: its state must not come back.
    if (!purged_since(*monitor, panel_id, purges)) {
      {
        std::lock_guard lk(monitor->panel_errors_mu);
        monitor->panel_errors.erase(panel_id);
        monitor->failed_at.erase(panel_id);
      }
      apply_snapshot(*monitor, profile->id, profile->name, servers.value());
      std::lock_guard lk(monitor->snapshots_mu);
      monitor->reading_paces[panel_id] = pace;
    }
  }
  co_return std::move(servers).value();
}

// Starts a refresh of the panel of its own unless one is under way.
void refresh_in_background(std::shared_ptr<Monitor> monitor, std::string panel_id) {
  std::shared_ptr<PanelReadings> readings = readings_of(*monitor, panel_id);
  if (!readings->refresh_lock.try_lock()) return;
  boost::asio::co_spawn(
      runtime(),
      [monitor = std::move(monitor), panel_id = std::move(panel_id), readings]() -> Task<void> {
        AsyncLockGuard guard(readings->refresh_lock);
        (void)co_await fetch_and_apply(monitor, panel_id, false);
      },
      boost::asio::detached);
}

bool has_snapshot(Monitor& monitor, const std::string& panel_id) {
  std::lock_guard lk(monitor.snapshots_mu);
  return monitor.snapshots.count(panel_id) > 0;
}

// refresh_panel; `leaves`: the caller would rather take the last figures (or the rate-limit message when
// there are none) than wait for a reading that the panel's budget holds back, which then goes on by itself.
Task<Result<std::vector<ServerSummary>>> refresh(std::shared_ptr<Monitor> monitor, std::string panel_id,
                                                 MonoClock::duration max_age, bool leaves) {
  // A panel too large to be read in full within its rate budget as often as asked keeps its snapshot
  // longer; a panel that fits is read exactly as asked.
  const ReadingPace pace = pace_of(*monitor, panel_id);
  const bool paced = max_age > MonoClock::duration::zero() && tight(pace);
  if (auto cached = cached_servers(*monitor, panel_id, paced ? std::max(max_age, pace.reuse) : max_age))
    co_return std::move(*cached);
  if (auto failed = remembered_failure(*monitor, panel_id, max_age)) co_return fail(std::move(*failed));
  if (paced) {
    // Reading it takes a while at the budget's pace: callers take the last figures meanwhile.
    if (auto last = cached_servers(*monitor, panel_id, MonoClock::duration::max())) {
      refresh_in_background(monitor, panel_id);
      co_return std::move(*last);
    }
  }
  const MonoTime asked = monitor->clock->mono_now();
  const bool fresh = max_age <= MonoClock::duration::zero();
  std::shared_ptr<PanelReadings> readings = readings_of(*monitor, panel_id);
  auto read = [monitor, panel_id, max_age, fresh, asked, pace,
               readings](ReadingWatch::Left left) -> Task<Listing> {
    co_await readings->refresh_lock.lock();
    AsyncLockGuard guard(readings->refresh_lock);
    // Its caller took the last figures meanwhile: the reading it waited behind was all there was to have.
    if (left && left->load()) co_return fail(kRateLimited);
    // A refresh that ended while this one waited is reused, and so is its failure: waiting callers of a
    // panel that does not answer each get its message instead of trying again one after another.
    if (auto cached = cached_servers(*monitor, panel_id, max_age)) co_return std::move(*cached);
    // A reading of a large panel takes minutes at its budget's pace: one that ended while this call waited
    // serves even a call for fresh figures rather than starting another.
    if (tight(pace))
      if (auto read = snapshot_since(*monitor, panel_id, asked)) co_return std::move(*read);
    // (strictly later: a failure recorded at the very instant this call began is its predecessor's)
    if (auto failed = failed_since(*monitor, panel_id, asked + MonoClock::duration(1)))
      co_return fail(std::move(*failed));
    co_return co_await fetch_and_apply(monitor, panel_id, fresh);
  };
  if (!leaves) co_return co_await read(nullptr);
  if (auto done = co_await readings->own->read_unless_held(read)) co_return std::move(*done);
  if (auto last = cached_servers(*monitor, panel_id, MonoClock::duration::max())) co_return std::move(*last);
  co_return fail(kRateLimited);
}

// The last list of every server, else the rate-limit message.
Listing last_all_list(Monitor& monitor, const std::string& panel_id) {
  std::lock_guard lk(monitor.snapshots_mu);
  auto all = monitor.all_lists.find(panel_id);
  if (all != monitor.all_lists.end()) return all->second.servers;
  return fail(kRateLimited);
}

}  // namespace

Task<Result<std::vector<ServerSummary>>> refresh_panel(std::shared_ptr<Monitor> monitor, std::string panel_id,
                                                       MonoClock::duration max_age) {
  // A list asked for fresh, and a poll that has figures to show, answer while the budget holds a reading
  // back; a poll with nothing to show yet waits for the panel's first figures.
  const bool leaves = max_age <= MonoClock::duration::zero() || has_snapshot(*monitor, panel_id);
  return refresh(std::move(monitor), std::move(panel_id), max_age, leaves);
}

Task<Result<std::vector<ServerSummary>>> list_all_servers(std::shared_ptr<Monitor> monitor,
                                                          std::string panel_id, ApiClient client,
                                                          bool fresh) {
  client.urgency = Urgency::Background;
  std::uint64_t purges = purges_of(*monitor, panel_id);
  std::shared_ptr<PanelReadings> readings = readings_of(*monitor, panel_id);
  bool paced;
  {
    std::lock_guard lk(monitor->snapshots_mu);
    paced = monitor->reading_paces.count(panel_id) > 0;
  }
  if (!paced) {
    // Before the panel's pace is known (its first reading), the list comes after that reading: on a large
    // panel its reading of the resources then serves both lists. A list asked for fresh does not wait
    // behind a first reading that the budget holds back.
    (void)co_await refresh(monitor, panel_id, std::chrono::seconds(25), fresh);
    if (fresh && readings->own->held()) co_return last_all_list(*monitor, panel_id);
  }
  std::shared_ptr<const KnownResources> known;
  const MonoTime began = monitor->clock->mono_now();
  {
    std::lock_guard lk(monitor->snapshots_mu);
    auto all = monitor->all_lists.find(panel_id);
    auto pace = monitor->reading_paces.find(panel_id);
    auto snap = monitor->snapshots.find(panel_id);
    if (pace != monitor->reading_paces.end() && tight(pace->second) && snap != monitor->snapshots.end()) {
      // While the budget is tight the list follows the readings of the own servers: read again, their
      // resources taken from the snapshot, once there is a newer snapshot.
      if (all != monitor->all_lists.end() && all->second.fetched >= snap->second.fetched)
        co_return all->second.servers;
      known = std::make_shared<const KnownResources>(known_resources(snap->second.servers));
    } else if (all != monitor->all_lists.end() && tight(all->second.pace) &&
               began - all->second.fetched <= all->second.pace.reuse) {
      co_return all->second.servers;
    }
  }
  auto read = [monitor, panel_id, client, known, began, purges,
               readings](ReadingWatch::Left) -> Task<Listing> {
    ApiClient reader = client;
    ReadingWatch::Scope watching(*readings->all, reader);
    auto servers = co_await fetch_servers(reader, true, known);
    if (!servers) co_return servers;
    const MonoTime now = monitor->clock->mono_now();
    ReadingPace pace = reading_pace(reader, servers.value(), known.get(), now - began);
    std::lock_guard purge_lk(monitor->purge_mu);
    // A panel removed meanwhile keeps nothing.
    if (!purged_since(*monitor, panel_id, purges)) {
      std::lock_guard lk(monitor->snapshots_mu);
      monitor->all_lists[panel_id] = AllServersList{servers.value(), now, pace};
    }
    co_return servers;
  };
  if (!fresh) {
    auto servers = co_await read(nullptr);
    // A poll takes the last list while the panel asks to wait.
    if (!servers && rate_limited(servers.error()))
      if (auto last = last_all_list(*monitor, panel_id)) co_return last;
    co_return servers;
  }
  // Asked for fresh: the panel's refusal is answered as such, and a reading held back by the budget goes on
  // by itself while the last list answers.
  if (auto done = co_await readings->all->read_unless_held(read)) co_return std::move(*done);
  co_return last_all_list(*monitor, panel_id);
}

void purge_panel(Monitor& monitor, std::string_view panel_id) {
  const std::string id(panel_id);
  std::lock_guard purge_lk(monitor.purge_mu);
  ++monitor.purges[id];
  auto of_panel = [&](const std::string& key) { return key_of_panel(key, id); };
  {
    std::lock_guard lk(monitor.transitions_mu);
    Transitions& t = monitor.transitions;
    std::erase_if(t.last_state, [&](const auto& kv) { return of_panel(kv.first); });
    std::erase_if(t.suspect, [&](const auto& kv) { return of_panel(kv.first); });
    std::erase_if(t.pending_actions, [&](const auto& kv) { return of_panel(kv.first); });
    std::erase_if(t.flagged, of_panel);
  }
  {
    std::lock_guard lk(monitor.snapshots_mu);
    monitor.snapshots.erase(id);
    monitor.reading_paces.erase(id);
    monitor.all_lists.erase(id);
  }
  {
    std::lock_guard lk(monitor.panel_errors_mu);
    monitor.panel_errors.erase(id);
    monitor.failed_at.erase(id);
  }
  {
    std::lock_guard lk(monitor.event_log_mu);
    auto removed = std::erase_if(monitor.event_log.entries, [&](const Event& e) { return e.panel_id == id; });
    if (removed) save_events(monitor.event_log);
  }
  {
    // Rule-state keys are "{ruleId}|{panelId}/{identifier}".
    const std::string marker = "|" + id + "/";
    std::lock_guard lk(monitor.rule_states_mu);
    std::erase_if(monitor.rule_states,
                  [&](const auto& kv) { return kv.first.find(marker) != std::string::npos; });
  }
  {
    std::lock_guard lk(monitor.players_history_mu);
    std::erase_if(monitor.players_history.buckets, [&](const auto& kv) { return of_panel(kv.first); });
    monitor.players_history.changed = true;
  }
}

Task<MonoClock::duration> monitor_pass(std::shared_ptr<Monitor> monitor, MonoClock::duration period) {
  // An unreadable panel list refreshes nothing and purges nothing: purging against an empty list would
  // delete every panel's events and player history.
  auto profiles = read_profiles();
  if (profiles) {
    std::vector<std::string> gone;
    {
      std::unordered_set<std::string> ids;
      for (const PanelProfile& p : *profiles) ids.insert(p.id);
      std::lock_guard lk(monitor->snapshots_mu);
      for (const auto& [id, _] : monitor->snapshots)
        if (!ids.count(id)) gone.push_back(id);
    }
    for (const std::string& id : gone) purge_panel(*monitor, id);

    MonoClock::duration max_age =
        period < std::chrono::seconds(2) ? MonoClock::duration::zero() : period - std::chrono::seconds(2);
    // Panels in turn; one whose reading its budget holds back goes on reading by itself meanwhile.
    for (const PanelProfile& p : *profiles) (void)co_await refresh(monitor, p.id, max_age, true);
  }

  picture_changed(*monitor);

  std::optional<std::filesystem::path> dir;
  if (auto d = data_dir()) dir = std::move(d).value();
  MonitorViews views = build_views(*monitor, profiles.value_or(std::vector<PanelProfile>{}), dir);
  take_sample(*monitor, views);

  bool suspected;
  {
    std::lock_guard lk(monitor->transitions_mu);
    suspected = !monitor->transitions.suspect.empty();
  }
  co_return suspected ? MonoClock::duration(kSuspectPassPeriod) : MonoClock::duration(kPassPeriod);
}

namespace {

void report_failed_pass(std::exception_ptr e) {
  std::string why = "erreur inconnue";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    why = ex.what();
  } catch (...) {
  }
  std::fprintf(stderr, "vorn: passe de surveillance interrompue : %s\n", why.c_str());
}

}  // namespace

Task<void> monitor_loop(std::shared_ptr<Monitor> monitor) {
  Clock& clock = *monitor->clock;
  co_await clock.sleep_until(clock.mono_now() + kFirstPassDelay);
  MonoClock::duration period = kPassPeriod;
  for (;;) {
    // A pass that throws (no thread to be had, no memory) is told and the watch goes on: monitoring
    // must not end quietly for the rest of the run.
    std::exception_ptr failed;
    try {
      period = co_await monitor_pass(monitor, period);
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      report_failed_pass(failed);
      period = kPassPeriod;
    }
    co_await clock.sleep_until(clock.mono_now() + period);
  }
}

void start_monitor_loop(std::shared_ptr<Monitor> monitor) {
  boost::asio::co_spawn(runtime(), monitor_loop(std::move(monitor)), [](std::exception_ptr e) {
    // Only the sleep between passes is left to fail here.
    if (e) report_failed_pass(e);
  });
}

}  // namespace vorn
