// Ten simulated minutes with the page open on a panel of 1,000 servers that allows 720 client-API requests
// a minute per user: the monitor loop and the page's polls of the overview and of both server lists, on a
// manual clock. Prints, minute by minute, the requests Vorn sent against the panel's limit and its own 60%
// share, beside the age of the figures the page showed at its polls; then the 429 answers and the polls
// that failed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/refresh_traffic.h"
#include "util/runtime.h"

using namespace vorn;

namespace {

constexpr int kServers = 1000;
constexpr std::uint32_t kLimit = 720;
constexpr std::chrono::minutes kLength{10};

double seconds(MonoClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  test::Traffic t = test::simulate_traffic({kServers, true, kLength, kLimit});
  std::vector<std::size_t> per_minute = test::requests_per_minute(t, kLength);

  std::printf("refresh budget: %d servers, page open, limit %u a minute, own share %u\n", kServers, kLimit,
              t.share);
  std::printf("  minute  requests  of limit  of share  figures' age at the page's polls (s): mean  max\n");
  for (std::size_t m = 0; m < per_minute.size(); ++m) {
    double sum = 0, most = 0;
    int n = 0;
    for (const auto& [at, age] : t.ages) {
      if (std::chrono::duration_cast<std::chrono::minutes>(at).count() != static_cast<long>(m)) continue;
      sum += seconds(age);
      most = std::max(most, seconds(age));
      ++n;
    }
    std::string ages = n ? fmt::format("{:6.0f} {:5.0f}", sum / n, most) : std::string("     (none yet)");
    std::printf("  %6zu  %8zu  %7.0f%%  %7.0f%%  %s\n", m + 1, per_minute[m], 100.0 * per_minute[m] / kLimit,
                100.0 * per_minute[m] / t.share, ages.c_str());
  }
  std::printf(
      "  busiest 60 s: %zu requests (%.0f%% of the limit); 429 answers: %zu; page polls: %zu, failed: %zu\n",
      test::busiest_minute(t), 100.0 * test::busiest_minute(t) / kLimit, t.refusals, t.polls, t.failed_polls);
  shutdown_runtime();
  return 0;
}
