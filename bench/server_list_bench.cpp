// The server list of a big panel: 1,000 servers over 20 pages, every answer of the fake panel delayed by a
// fixed latency. Pages are read one after another and resources eight at a time, so no implementation can
// beat (pages + ceil(servers / 8)) round trips; the ratio says how close the list comes to that bound.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <future>

#include "api/servers.h"
#include "peers/fake_panel.h"
#include "util/runtime.h"

using namespace vorn;
using nlohmann::json;

namespace {

constexpr int kServers = 1000;
constexpr int kPages = 20;  // 50 a page
constexpr int kLatencyMs = 10;
constexpr int kRuns = 3;

boost::asio::awaitable<void> run(ApiClient c, std::promise<std::size_t>* out) {
  auto r = co_await fetch_servers(std::move(c), false);
  out->set_value(r ? r->size() : 0);
}

}  // namespace

int main() {
  json servers = json::array(), resources = json::object();
  for (int i = 0; i < kServers; ++i) {
    std::string id = "srv" + std::to_string(i);
    servers.push_back(test::FakePanel::server(id, "Server " + std::to_string(i)));
    resources[id] = test::FakePanel::stats("running", 5, 1 << 20, 1 << 20);
  }
  json script = test::FakePanel::default_script();
  script["servers"] = servers;
  script["resources"] = resources;
  script["latencyMs"] = kLatencyMs;
  // Measured against latency alone: a panel whose rate limit never binds.
  script["rateLimit"] = {{"client", 1000000}};
  test::FakePanel fake(false, script);

  http::ClientOptions o = panel_http_options();
  const double bound_ms = (kPages + (kServers + 7) / 8) * kLatencyMs;
  double best_ms = 1e18;
  for (int run_no = 0; run_no < kRuns; ++run_no) {
    ApiClient c{fake.base_url(), test::FakePanel::kClientKey, std::make_shared<http::Client>(o)};
    std::promise<std::size_t> done;
    auto f = done.get_future();
    auto start = std::chrono::steady_clock::now();
    boost::asio::co_spawn(runtime(), run(std::move(c), &done), [](std::exception_ptr) {});
    if (f.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      std::fprintf(stderr, "server list: no answer within two minutes\n");
      return 1;
    }
    std::size_t n = f.get();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (n != kServers) {
      std::fprintf(stderr, "server list: %zu servers instead of %d\n", n, kServers);
      return 1;
    }
    best_ms = std::min(best_ms, ms);
    fake.clear_requests();
  }
  std::printf(
      "server list, %d servers over %d pages, %d ms a request: best %.0f ms, bound %.0f ms, ratio %.2f\n",
      kServers, kPages, kLatencyMs, best_ms, bound_ms, best_ms / bound_ms);
  shutdown_runtime();
  return 0;
}
