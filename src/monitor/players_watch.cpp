/*
 * Runs the players watch: each cycle plans one player query per running, unhidden server, runs the
 * queries with bounded concurrency and folds the answers into the watch entries and the players
 * history. plan_watch_jobs holds watch_entries_mu only while planning, and apply_watch_outcomes
 * holds it and players_history_mu only while applying; run_watch_jobs runs between them with
 * neither held, so the network waits sit outside both. Changes in who is online go to the hooks,
 * and the shell is told to redraw after every cycle.
 */
#include "monitor/players_watch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "monitor/players_history.h"
#include "store/data_dir.h"
#include "store/layout.h"
#include "util/runtime.h"
#include "util/text.h"

namespace vorn {

namespace asio = boost::asio;

WatchEntry& watch_entry(std::unordered_map<std::string, WatchEntry>& entries, const std::string& key) {
  // operator[] makes a default entry for a new key, so callers always get one to update.
  return entries[key];
}

// With a port set there is one target: the source's host, else the first allocation's host, and
// none when neither exists. Without a port each allocation gives a target with its own port, using
// the source's host when there is one. A host of only white space counts as none.
std::vector<QueryTarget> watch_targets(const PlayerSource& source, const ServerSummary& server) {
  std::optional<std::string> host;
  if (source.host) {
    std::string_view trimmed = trim_white_space(*source.host);
    if (!trimmed.empty()) host = std::string(trimmed);
  }
  std::vector<QueryTarget> targets;
  if (source.port) {
    if (host)
      targets.push_back({*host, *source.port});
    else if (!server.allocations.empty())
      targets.push_back({server.allocations.front().host, *source.port});
    return targets;
  }
  for (const ServerAllocation& a : server.allocations) targets.push_back({host ? *host : a.host, a.port});
  return targets;
}

namespace {

std::vector<QueryMethod> source_methods(PlayerSourceKind kind) {
  switch (kind) {
    case PlayerSourceKind::A2s:
      return {QueryMethod::A2s};
    case PlayerSourceKind::Mcquery:
      return {QueryMethod::Mcquery};
    case PlayerSourceKind::Mcslp:
      return {QueryMethod::Mcslp};
    case PlayerSourceKind::Bedrock:
      return {QueryMethod::Bedrock};
    case PlayerSourceKind::Auto:
    case PlayerSourceKind::Console:
      break;
  }
  // Auto and Console both fall through to every method; Console never reaches a query, since
  // planning skips it.
  return {kAllQueryMethods.begin(), kAllQueryMethods.end()};
}

// The change between what the entry knew and a new answer, or nothing when no one came or went.
std::optional<PlayerChange> change_of(const std::string& key, const WatchEntry& before,
                                      const std::optional<std::vector<std::string>>& names,
                                      std::uint32_t online) {
  PlayerChange c{key, {}, {}, 0, 0, online};
  // Only with both name lists are joiners and leavers exact; otherwise they come from the counts:
  // 5 before and 3 now gives left_count 2, joined_count 0 and empty name lists.
  if (before.names && names) {
    for (const std::string& n : *names)
      if (std::find(before.names->begin(), before.names->end(), n) == before.names->end())
        c.joined.push_back(n);
    for (const std::string& n : *before.names)
      if (std::find(names->begin(), names->end(), n) == names->end()) c.left.push_back(n);
    c.joined_count = static_cast<std::uint32_t>(c.joined.size());
    c.left_count = static_cast<std::uint32_t>(c.left.size());
  } else {
    c.joined_count = online > before.online ? online - before.online : 0;
    c.left_count = before.online > online ? before.online - online : 0;
  }
  // Same names, or the same count, is no change.
  if (c.joined_count + c.left_count == 0) return std::nullopt;
  return c;
}

HiddenServers layout_hidden() {
  std::optional<std::filesystem::path> dir;
  // The data directory is looked up once per call; with no directory or no layout for a panel,
  // nothing is hidden.
  if (auto d = data_dir()) dir = std::move(d).value();
  return [dir](const std::string& panel_id) -> std::vector<std::string> {
    if (!dir) return {};
    auto layout = load_layout(*dir, panel_id);
    if (!layout) return {};
    return std::move(layout->hidden);
  };
}

Task<Result<PlayerQueryResult>> query_for(WatchJob job) {
  // A cached job holds exactly one target and one method, built from the entry's cache during
  // planning.
  if (job.cached) co_return co_await query_one(job.targets.front(), job.methods.front());
  co_return co_await query_auto(std::move(job.targets), std::move(job.methods));
}

using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>;

}  // namespace

std::vector<WatchJob> plan_watch_jobs(Monitor& monitor, const Settings& settings,
                                      const std::vector<TrayPanel>& panels, const HiddenServers& hidden,
                                      MonoTime cycle_start, WatchCycleKeys& keys) {
  std::vector<WatchJob> jobs;
  std::lock_guard lk(monitor.watch_entries_mu);
  for (const TrayPanel& panel : panels) {
    std::vector<std::string> hidden_ids = hidden ? hidden(panel.panel_id) : std::vector<std::string>{};
    keys.panels.insert(panel.panel_id);
    for (const ServerSummary& server : panel.servers) {
      std::string key = server_key(panel.panel_id, server.identifier);
      // Hidden servers are skipped before being marked watched, so their entries are erased below
      // and their history pruned after the cycle.
      if (std::find(hidden_ids.begin(), hidden_ids.end(), server.identifier) != hidden_ids.end()) continue;
      keys.watched.insert(key);
      PlayerSource source;
      if (auto it = settings.player_sources.find(key); it != settings.player_sources.end())
        source = it->second;
      WatchEntry& entry = watch_entry(monitor.watch_entries, key);
      // A stopped server loses its count and names but keeps its cached address for when it runs
      // again.
      if (server.state != "running") {
        entry.has_count = false;
        entry.names.reset();
        continue;
      }
      // Console sources count as watched but are never queried here; their entry stays as it was.
      if (source.kind == PlayerSourceKind::Console) continue;
      // The cache is asked even while retry_at is in the future; retry_at holds back only
      // searches.
      if (entry.cached) {
        jobs.push_back({key, true, {{entry.cached->host, entry.cached->port}}, {entry.cached->method}});
        continue;
      }
      if (entry.retry_at && cycle_start < *entry.retry_at) continue;
      auto targets = watch_targets(source, server);
      if (targets.empty()) continue;
      jobs.push_back({key, false, std::move(targets), source_methods(source.kind)});
    }
  }
  // Entries of servers absent from this cycle's panels, or hidden, are removed.
  std::erase_if(monitor.watch_entries, [&](const auto& kv) { return !keys.watched.count(kv.first); });
  return jobs;
}

std::vector<PlayerChange> apply_watch_outcomes(Monitor& monitor, std::vector<WatchOutcome> outcomes,
                                               const WatchCycleKeys& keys, std::uint64_t unix_time) {
  std::vector<PlayerChange> changes;
  MonoTime now = monitor.clock->mono_now();
  // watch_entries before players_history, in the order the Monitor requires.
  std::lock_guard entries_lock(monitor.watch_entries_mu);
  std::lock_guard history_lock(monitor.players_history_mu);
  for (WatchOutcome& o : outcomes) {
    // Every answer is recorded in the history, including a first answer that reports no change.
    if (o.answer)
      record_player_sample(monitor.players_history, o.key, unix_time, o.answer->online, o.answer->max);
    WatchEntry& entry = watch_entry(monitor.watch_entries, o.key);
    if (!o.answer) {
      if (o.cached) {
        // One miss keeps the last count in view; two in a row mean the address no longer answers.
        if (++entry.failures >= 2) {
          // With the cache gone, the next plan searches from the settings at once, without a
          // back-off.
          entry.cached.reset();
          entry.names.reset();
          entry.has_count = false;
          entry.retry_at.reset();
          entry.failures = 0;
        }
      } else {
        // A failed search clears the count and blocks new searches for kWatchBackOff.
        entry.has_count = false;
        entry.names.reset();
        entry.retry_at = now + kWatchBackOff;
      }
      continue;
    }
    const PlayerQueryResult& r = *o.answer;
    std::optional<std::vector<std::string>> names;
    if (r.names_complete) {
      names.emplace();
      for (const QueryPlayer& p : r.players) names->push_back(p.name);
      // Sorted to keep the order that WatchEntry.names holds.
      std::stable_sort(names->begin(), names->end());
    }
    // While has_count is false, as for the first answer after a stop or failure, the answer only
    // sets a baseline and reports no change.
    if (entry.has_count)
      if (auto c = change_of(o.key, entry, names, r.online)) changes.push_back(std::move(*c));
    // The answering method and address become the cache, so the next cycle asks only them.
    entry.cached = WatchCache{r.method, r.host, r.port};
    entry.failures = 0;
    entry.retry_at.reset();
    entry.has_count = true;
    entry.online = r.online;
    entry.max = r.max;
    entry.names = std::move(names);
  }
  // A hidden server is no longer watched: its history goes with it.
  prune_player_history(monitor.players_history, keys.panels, keys.watched);
  // Saves only when at least 300 seconds have passed since the last save.
  flush_player_history(monitor.players_history, unix_time, false);
  return changes;
}

Task<std::vector<WatchOutcome>> run_watch_jobs(std::vector<WatchJob> jobs, WatchQuery query,
                                               std::size_t max_running) {
  std::vector<WatchOutcome> outcomes;
  if (jobs.empty()) co_return outcomes;
  if (!query) query = query_for;
  auto ex = co_await asio::this_coro::executor;
  // Each job leaves its answer in its own slot and its index on the channel.
  auto answers = std::make_shared<std::vector<std::optional<Result<PlayerQueryResult>>>>(jobs.size());
  // The channel buffers one message per job, so try_send never finds it full.
  auto channel = std::make_shared<OutcomeChannel>(ex, jobs.size());
  auto start = [&](std::size_t i) {
    asio::co_spawn(
        ex,
        [](WatchJob job, WatchQuery q, std::size_t i, decltype(answers) answers,
           std::shared_ptr<OutcomeChannel> channel) -> Task<void> {
          // Begins as a failure so that a thrown exception still leaves an error in the slot.
          Result<PlayerQueryResult> r = fail("Pas de réponse");
          try {
            r = co_await q(std::move(job));
          } catch (const std::exception&) {
            // A query that throws counts as one that failed.
          }
          (*answers)[i].emplace(std::move(r));
          channel->try_send(boost::system::error_code{}, i);
        }(jobs[i], query, i, answers, channel),
        asio::detached);
  };
  std::size_t next = 0;
  // Starts up to max_running jobs; each completion then starts one more, so no more than
  // max_running run at once.
  for (; next < jobs.size() && next < max_running; ++next) start(next);
  for (std::size_t done = 0; done < jobs.size(); ++done) {
    auto [ec, i] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    // A channel error ends the wait and returns the outcomes gathered so far.
    if (ec) break;
    // Outcomes arrive in completion order, not job order.
    outcomes.push_back({jobs[i].key, jobs[i].cached, std::move(*(*answers)[i])});
    if (next < jobs.size()) start(next++);
  }
  co_return outcomes;
}

std::vector<ServerPlayerDelta> server_player_deltas(const std::vector<PlayerChange>& changes) {
  std::vector<ServerPlayerDelta> out;
  out.reserve(changes.size());
  for (const PlayerChange& c : changes) {
    // Keys without "/" are left out; the identifier is everything after the first slash.
    auto slash = c.key.find('/');
    if (slash == std::string::npos) continue;
    out.push_back({c.key.substr(0, slash), c.key.substr(slash + 1),
                   PlayerDelta{c.joined, c.left, c.joined_count, c.left_count, c.online}});
  }
  return out;
}

Task<void> players_watch_cycle(std::shared_ptr<Monitor> monitor, PlayersWatchHooks hooks) {
  Clock& clock = *monitor->clock;
  // Layouts are read again each cycle, so a server hidden or shown takes effect on the next one.
  HiddenServers hidden = layout_hidden();
  Settings settings = settings_snapshot(*monitor);
  MonoTime cycle_start = clock.mono_now();
  std::vector<TrayPanel> panels = tray_snapshot(*monitor);

  WatchCycleKeys keys;
  std::vector<WatchJob> jobs = plan_watch_jobs(*monitor, settings, panels, hidden, cycle_start, keys);
  std::vector<WatchOutcome> outcomes = co_await run_watch_jobs(std::move(jobs), hooks.query);
  // Taken after the queries, so samples are dated at the end of the cycle.
  std::uint64_t unix_time = clock.unix_now();
  std::vector<PlayerChange> changes = apply_watch_outcomes(*monitor, std::move(outcomes), keys, unix_time);

  // The hook hears only of actual changes, while the redraw happens after every cycle.
  if (!changes.empty() && hooks.players_changed) hooks.players_changed(changes, unix_time);
  picture_changed(*monitor);
}

Task<void> players_watch_loop(std::shared_ptr<Monitor> monitor, PlayersWatchHooks hooks) {
  Clock& clock = *monitor->clock;
  // The first cycle waits kWatchFirstCycleDelay.
  co_await clock.sleep_until(clock.mono_now() + kWatchFirstCycleDelay);
  for (;;) {
    co_await players_watch_cycle(monitor, hooks);
    // The period counts from the end of a cycle, so slow queries push every later cycle back.
    co_await clock.sleep_until(clock.mono_now() + kWatchPeriod);
  }
}

void start_players_watch(std::shared_ptr<Monitor> monitor, PlayersWatchHooks hooks) {
  // Detached on the runtime; the loop never returns and keeps the monitor alive through its shared
  // pointer.
  asio::co_spawn(runtime(), players_watch_loop(std::move(monitor), std::move(hooks)), asio::detached);
}

}  // namespace vorn
