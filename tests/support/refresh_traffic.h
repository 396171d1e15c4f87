#pragma once
// The requests Vorn makes to one rate-limited panel over some simulated minutes: the monitor loop and, with
// the page open, its polls every 15 seconds of the overview and of both server lists (a poll skipped while
// its previous one is under way), all on a manual clock that the fake panel's rate-limit windows share.
// The tests check the budget on it and the benchmark prints it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/clock.h"

namespace vorn::test {

struct TrafficRun {
  int servers = 20;  // the key's own servers; the "all" list holds a tenth more, of other users
  bool page = false;
  std::chrono::minutes length{5};
  std::uint32_t limit = 720;  // the panel's client-API limit a minute
};

struct Traffic {
  // The requests the panel saw at each instant since the start, each instant's targets sorted.
  std::vector<std::pair<MonoClock::duration, std::vector<std::string>>> steps;
  // At each poll of the page's own list once figures were shown: when, and the age of those figures.
  std::vector<std::pair<MonoClock::duration, MonoClock::duration>> ages;
  std::size_t refusals = 0;      // 429 answers of the panel
  std::size_t failed_polls = 0;  // page polls that answered an error
  std::size_t polls = 0;         // page polls answered
  std::uint32_t share = 0;       // Vorn's own share of the limit a minute
};

Traffic simulate_traffic(const TrafficRun& run);

// The most requests in any 60-second span.
std::size_t busiest_minute(const Traffic& traffic);
// The requests of each whole minute from the start.
std::vector<std::size_t> requests_per_minute(const Traffic& traffic, std::chrono::minutes length);

}  // namespace vorn::test
