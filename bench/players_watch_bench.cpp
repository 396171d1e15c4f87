// One players-watch cycle over 500 running servers, each asked over loopback of a fake game server that
// answers the Bedrock ping after a fixed latency. At most six jobs run at once, so no cycle can take less
// than ceil(500 / 6) latencies; each cycle is printed as a ratio to that bound. The first cycle searches
// (query_auto); the later ones ask the cached method and address (query_one).
#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "monitor/players_watch.h"
#include "peers/game_server.h"
#include "store/data_dir.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "util/runtime.h"

using namespace vorn;
using namespace std::chrono_literals;

namespace {

constexpr int kPanels = 5;
constexpr int kServersPerPanel = 100;
// The 500 servers share ten fake game servers round-robin (n % kResponders), fifty servers each.
constexpr int kResponders = 10;
constexpr int kLatencyMs = 20;
constexpr int kCachedRuns = 3;

// Wraps one watch cycle with default hooks in a Task<bool> that test::await_task can block on; it
// always yields true.
Task<bool> one_cycle(std::shared_ptr<Monitor> monitor) {
  co_await players_watch_cycle(std::move(monitor), PlayersWatchHooks{});
  co_return true;
}

}  // namespace

int main() {
  test::TempDir dir;
  set_data_dir_override(dir.path);

  // Every responder answers the Bedrock ping after kLatencyMs and reports three players online.
  test::GameScript script;
  script.bedrock = std::chrono::milliseconds(kLatencyMs);
  script.online = 3;
  std::vector<std::unique_ptr<test::GameServer>> responders;
  for (int i = 0; i < kResponders; ++i) responders.push_back(std::make_unique<test::GameServer>(script));

  auto monitor = std::make_shared<Monitor>();
  Settings settings;
  // n runs across all panels, not per panel, so the responders stay evenly shared.
  int n = 0;
  for (int p = 0; p < kPanels; ++p) {
    PanelSnapshot snap{fmt::format("Panel {}", p), {}, {}};
    for (int s = 0; s < kServersPerPanel; ++s, ++n) {
      ServerSummary server;
      server.identifier = fmt::format("srv{:05d}", s);
      server.name = server.identifier;
      server.state = "running";
      server.allocations = {{"127.0.0.1", responders[n % kResponders]->port(), true}};
      // The identifiers repeat in every panel (srv00000 in each), so the panel id in server_key is
      // what keeps the 500 sources apart; each is set to the Bedrock kind.
      settings.player_sources[server_key(fmt::format("panel-{}", p), server.identifier)] =
          PlayerSource{PlayerSourceKind::Bedrock, std::nullopt, std::nullopt};
      snap.servers.push_back(std::move(server));
    }
    // Keyed by the same panel id passed to server_key above, so each snapshot's servers match
    // their sources.
    monitor->snapshots[fmt::format("panel-{}", p)] = std::move(snap);
  }
  monitor->settings = settings;

  const int servers = kPanels * kServersPerPanel;
  // Ceiling of servers over the job limit, times the latency: with six jobs at once, (500 + 5) / 6
  // = 84 rounds of 20 ms, 1680 ms.
  const double bound_ms = double((servers + int(kWatchMaxRunning) - 1) / int(kWatchMaxRunning)) * kLatencyMs;
  auto cycle_ms = [&] {
    auto start = std::chrono::steady_clock::now();
    (void)test::await_task(one_cycle(monitor));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };

  double search_ms = cycle_ms();
  std::size_t counted = 0;
  {
    // The entries are read under their mutex; a server counts only when it has a count and a
    // cached method.
    std::lock_guard lk(monitor->watch_entries_mu);
    for (const auto& [key, e] : monitor->watch_entries) counted += e.has_count && e.cached;
  }
  double best_ms = 0;
  // Later cycles ask the cached method and address; the first of them seeds the best time.
  for (int run = 0; run < kCachedRuns; ++run) {
    double ms = cycle_ms();
    if (run == 0 || ms < best_ms) best_ms = ms;
  }

  std::printf("players watch cycle: %d servers, %d ms per answer, at most %zu jobs at once\n", servers,
              kLatencyMs, kWatchMaxRunning);
  std::printf("  servers counted after the first cycle: %zu of %d\n", counted, servers);
  std::printf("  first cycle (searches): %.0f ms, lower bound %.0f ms, ratio %.2f\n", search_ms, bound_ms,
              search_ms / bound_ms);
  std::printf("  cached cycles, best of %d: %.0f ms, lower bound %.0f ms, ratio %.2f\n", kCachedRuns, best_ms,
              bound_ms, best_ms / bound_ms);
  set_data_dir_override(std::nullopt);
  responders.clear();
  shutdown_runtime();
  // The exit status fails unless the first cycle counted every one of the 500 servers.
  return counted == std::size_t(servers) ? 0 : 1;
}
