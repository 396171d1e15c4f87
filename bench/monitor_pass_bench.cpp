// One monitor pass over 10 panels of 100 servers each, every resource request answered after a fixed
// latency by the fake panel. Panels are refreshed one after another and each reads its servers' resources
// at most eight at a time, so no pass can take less than 10 x ceil(100 / 8) latencies; the pass is printed
// as a ratio to that bound, with the process's peak resident memory during the pass.
#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "monitor/monitor.h"
#include "monitor/refresh.h"
#include "peers/fake_panel.h"
#include "store/data_dir.h"
#include "store/memory_vault.h"
#include "store/panels.h"
#include "store/vault.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "util/runtime.h"

using namespace vorn;
using nlohmann::json;

namespace {

constexpr int kPanels = 10;
constexpr int kServers = 100;
constexpr int kWindow = 8;
constexpr int kLatencyMs = 25;
constexpr int kRuns = 3;

// Peak resident set size in KiB (VmHWM); reset beforehand through clear_refs.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main() {
  test::TempDir dir;
  set_data_dir_override(dir.path);
  set_vault(std::make_shared<MemoryVault>());

  json script = test::FakePanel::default_script();
  json servers = json::array(), resources = json::object(), delays = json::object();
  for (int i = 0; i < kServers; ++i) {
    std::string id = fmt::format("srv{:05d}", i);
    servers.push_back(test::FakePanel::server(id, "Server " + std::to_string(i), 25565));
    resources[id] = test::FakePanel::stats(i % 5 ? "running" : "offline", 12.5, 512u << 20, 1u << 30);
    delays[id] = kLatencyMs;
  }
  script["servers"] = servers;
  script["resources"] = resources;
  script["resourceDelaysMs"] = delays;
  // The pass is measured against latency alone: a panel whose rate limit never binds.
  script["rateLimit"] = {{"client", 1000000}};
  test::FakePanel panel(false, script);

  std::vector<PanelProfile> profiles;
  for (int p = 0; p < kPanels; ++p) {
    PanelProfile profile{fmt::format("panel-{}", p), fmt::format("Panel {}", p), panel.base_url(), false};
    (void)store_key(profile.id, KeyKind::Client, test::FakePanel::kClientKey);
    profiles.push_back(profile);
  }
  if (!save_panels(dir.path, profiles)) return 1;

  auto monitor = std::make_shared<Monitor>();
  monitor->data_directory = dir.path;

  const double bound_ms = double(kPanels) * ((kServers + kWindow - 1) / kWindow) * kLatencyMs;
  double best_ms = 0;
  long peak = 0;
  for (int run = 0; run < kRuns; ++run) {
    reset_peak();
    auto start = std::chrono::steady_clock::now();
    // A period under two seconds gives a max age of zero: every panel is fetched again.
    (void)test::await_task(monitor_pass(monitor, std::chrono::seconds(0)));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, peak_kib());
    if (run == 0 || ms < best_ms) best_ms = ms;
  }
  std::printf("monitor pass: %d panels x %d servers, %d ms per resource request, window %d\n", kPanels,
              kServers, kLatencyMs, kWindow);
  std::printf("  best of %d: %.0f ms, lower bound %.0f ms, ratio %.2f\n", kRuns, best_ms, bound_ms,
              best_ms / bound_ms);
  std::printf("  peak resident memory during a pass: %.1f MiB\n", peak / 1024.0);
  set_vault(nullptr);
  set_data_dir_override(std::nullopt);
  shutdown_runtime();
  return 0;
}
