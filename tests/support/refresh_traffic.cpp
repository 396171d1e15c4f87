/*
 * Simulates the requests made to one fake rate-limited panel on a manual clock and summarises
 * them. `simulate_traffic` installs a temporary data directory, an in-memory vault and rate
 * budgets tied to the clock, then starts the monitor loop and, with `run.page`, the page's three
 * polls. Each step lets the work settle, records the panel's new request targets and the age of
 * the shown snapshot, then advances the clock to the next poll, the next deadline or the end.
 * `busiest_minute` and `requests_per_minute` count the recorded requests over sliding and over
 * fixed 60-second spans.
 */
#include "support/refresh_traffic.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>

#include "api/rate_budget.h"
#include "monitor/monitor.h"
#include "monitor/panel_access.h"
#include "monitor/refresh.h"
#include "peers/fake_panel.h"
#include "store/data_dir.h"
#include "store/memory_vault.h"
#include "store/panels.h"
#include "store/vault.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "util/runtime.h"

namespace vorn::test {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Listed = Result<std::vector<ServerSummary>>;

// `valid()` is checked first because `wait_for` on a future without state is undefined; a
// default-constructed future counts as not ready.
bool ready(const std::future<Listed>& f) {
  return f.valid() && f.wait_for(0s) == std::future_status::ready;
}

// With 20 servers, `s0`..`s19` are the key's own and `s20`, `s21` appear only in the all list.
// Each server whose index is a multiple of 5 is offline and the rest are running.
json panel_script(const TrafficRun& run) {
  json script = FakePanel::default_script();
  json own = json::array(), all = json::array(), resources = json::object();
  const int others = run.servers / 10;
  for (int i = 0; i < run.servers + others; ++i) {
    std::string id = "s" + std::to_string(i);
    json server = FakePanel::server(id, "Server " + std::to_string(i));
    if (i < run.servers) own.push_back(server);
    all.push_back(std::move(server));
    resources[id] = FakePanel::stats(i % 5 ? "running" : "offline", 10, 100, 1000);
  }
  script["servers"] = std::move(own);
  script["allServers"] = std::move(all);
  script["resources"] = std::move(resources);
  script["rateLimit"] = {{"client", run.limit}};
  return script;
}

}  // namespace

// The process-wide settings (data directory, vault, rate budgets) are set here and reset in
// reverse order before returning.
Traffic simulate_traffic(const TrafficRun& run) {
  TempDir dir;
  set_data_dir_override(dir.path);
  set_vault(std::make_shared<MemoryVault>());
  auto clock = std::make_shared<ManualClock>(1'800'000'000);
  reset_rate_budgets(clock);
  Traffic t;
  {
    FakePanel panel(false, panel_script(run));
    // The panel's rate windows read the same monotonic clock, so they move only with `advance`.
    panel.set_time_source([clock] { return clock->mono_now(); });
    (void)save_panels(dir.path, {PanelProfile{"p1", "Panel", panel.base_url(), false}});
    (void)store_key("p1", KeyKind::Client, FakePanel::kClientKey);
    auto monitor = std::make_shared<Monitor>();
    monitor->clock = clock;
    monitor->data_directory = dir.path;
    std::optional<ApiClient> client;
    // Without a client, the all-servers poll is never started.
    if (auto c = start_task(client_for_panel("p1")).get()) client = std::move(c).value();

    const MonoTime begin = clock->mono_now();
    const MonoTime end = begin + run.length;
    boost::asio::co_spawn(runtime(), monitor_loop(monitor), boost::asio::detached);
    std::future<Listed> overview, own, all;
    // A poll's answer is counted once; an error is what the page would show.
    auto take = [&t](std::future<Listed>& f) {
      if (!ready(f)) return;
      ++t.polls;
      if (!f.get()) ++t.failed_polls;
    };
    // True for a future never started and for one that has answered; only then is the poll taken
    // and started again.
    auto idle = [](const std::future<Listed>& f) { return !f.valid() || ready(f); };
    std::size_t seen = 0;
    MonoTime next_poll = begin;
    for (;;) {
      MonoTime now = clock->mono_now();
      bool polled = false;
      if (run.page && now >= next_poll) {
        if (idle(overview)) {
          take(overview);
          overview = start_task(refresh_panel(monitor, "p1", 25s));
        }
        if (idle(own)) {
          take(own);
          own = start_task(refresh_panel(monitor, "p1", 10s));
        }
        if (idle(all) && client) {
          take(all);
          all = start_task(list_all_servers(monitor, "p1", *client, false));
        }
        // `next_poll` moves by 15 s even when every poll was skipped, so ticks stay at `begin` + k
        // × 15 s.
        next_poll += 15s;
        polled = true;
      }
      // Whatever still runs sleeps on the clock or waits behind what does.
      if (!settle()) ADD_FAILURE() << "the work under test did not come to rest";
      if (polled) {
        // What the page shows once its poll is answered: the snapshot's figures.
        std::lock_guard lk(monitor->snapshots_mu);
        auto snap = monitor->snapshots.find("p1");
        // An age is recorded only once `p1` has a snapshot; it is the time since that snapshot's
        // fetch.
        if (snap != monitor->snapshots.end()) t.ages.emplace_back(now - begin, now - snap->second.fetched);
      }
      auto log = panel.requests();
      std::vector<std::string> targets;
      // Only requests since the previous step are taken. Sorting makes a step's targets
      // independent of the order in which they arrived.
      for (std::size_t i = seen; i < log.size(); ++i) targets.push_back(log[i].target);
      std::sort(targets.begin(), targets.end());
      if (!targets.empty()) t.steps.emplace_back(now - begin, std::move(targets));
      seen = log.size();
      // The clock goes to the earliest of the next poll, the earliest sleeper or blocked deadline,
      // and `end`. Reaching `end` stops the loop without advancing there.
      MonoTime next = run.page ? std::min(next_poll, end) : end;
      if (auto earliest = clock->next_deadline()) next = std::min(next, *earliest);
      if (next >= end) break;
      // The step is rounded up to whole milliseconds and is at least 1 ms. A deadline 0.4 ms ahead
      // gives 1 ms, and one already passed also gives 1 ms rather than zero, so each round moves
      // the clock.
      clock->advance(
          std::chrono::ceil<std::chrono::milliseconds>(std::max<MonoClock::duration>(next - now, 1ms)));
    }
    // Polls answered after the last step are still counted.
    for (auto* f : {&overview, &own, &all}) take(*f);
    t.refusals = panel.rate_refusals();
    t.share = rate_budget(panel.base_url(), ApiFamily::Client, FakePanel::kClientKey)->own_share();

    // What still sleeps on the clock is dropped; what waited behind it may go on and sleep in turn.
    for (int i = 0; i < 200; ++i) {
      // The loop makes at most 200 rounds. Each round drops the sleepers and settles so that work
      // waiting behind them can run. It stops when settling fails or nothing sleeps any more.
      clock->cancel_sleepers();
      if (!settle() || clock->sleeping() == 0) break;
    }
  }
  reset_rate_budgets();
  set_vault(nullptr);
  set_data_dir_override(std::nullopt);
  return t;
}

// Each step is taken as a start and summed with the steps less than 60 s after it. For steps at 0
// s (3 requests), 30 s (2) and 60 s (4), this gives 5, 6 and 4, so the answer is 6; empty traffic
// gives 0.
std::size_t busiest_minute(const Traffic& traffic) {
  std::size_t most = 0;
  const auto& steps = traffic.steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::size_t n = 0;
    for (std::size_t j = i; j < steps.size() && steps[j].first - steps[i].first < 60s; ++j)
      n += steps[j].second.size();
    most = std::max(most, n);
  }
  return most;
}

// There is one bucket per whole minute. `duration_cast` truncates, so a step at 119 s goes into
// bucket 1; steps at or beyond `length` are dropped.
std::vector<std::size_t> requests_per_minute(const Traffic& traffic, std::chrono::minutes length) {
  std::vector<std::size_t> out(static_cast<std::size_t>(length.count()), 0);
  for (const auto& [at, targets] : traffic.steps) {
    auto minute = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::minutes>(at).count());
    if (minute < out.size()) out[minute] += targets.size();
  }
  return out;
}

}  // namespace vorn::test
