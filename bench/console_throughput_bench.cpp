// Console throughput: a daemon that sends a flood of console lines as fast as its socket takes them, read
// (1) directly by a bare WebSocket client in this process (the baseline: what the daemon and the loopback
// socket allow), and (2) through Vorn's native side in the test host, out of its page channel on the event
// stream, by a page that keeps up and by one that reads nothing for its first seconds. Prints both rates in
// lines per second, their ratio, whether every line arrived in order, and the test host's peak resident
// memory while it relayed them, which must not grow with the flood nor with how long the page falls behind.
//   console_throughput_bench [lines]   (the test host is found beside this program's folder)
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "console/protocol.h"
#include "peers/fake_daemon.h"
#include "peers/fake_panel.h"
#include "support/temp_dir.h"
#include "testhost_client.h"

using namespace vorn;
using namespace vorn::bench;
using nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLine = "[12:00:00 INFO]: Preparing spawn area: 42% of the world ready";

// The baseline: a bare client reads the whole flood straight from the daemon.
double direct_rate(test::FakeDaemon& daemon, const std::string& origin, int lines) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  tcp::resolver resolver(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(daemon.port())));
  ws.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(http::field::origin, origin); }));
  ws.handshake("127.0.0.1", "/api/servers/abc/ws");
  auto start = Clock::now();
  ws.write(asio::buffer(daemon_message("auth", test::FakeDaemon::kToken)));
  beast::flat_buffer buf;
  int seen = 0;
  while (seen < lines) {
    ws.read(buf);
    auto m = read_ws_message(beast::buffers_to_string(buf.data()));
    buf.consume(buf.size());
    if (m && m->event == "console output") ++seen;
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  beast::error_code ec;
  ws.next_layer().close(ec);
  return lines / secs;
}

// What one relay through the test host gave.
struct Relay {
  int seen = 0;
  bool in_order = true;
  double secs = 0;
  long peak_kib = 0;
};

// The flood through Vorn's native side in a fresh test host, read out of its page channel on the event
// stream. The page reads nothing for `pause` after the console is opened, as a page that falls behind.
Relay through_host(const std::string& testhost, test::FakePanel& panel, int lines,
                   std::chrono::milliseconds pause) {
  test::TempDir dir;
  Host host = start_host(testhost, dir.path.string());
  const std::string page = "bench-page";
  json profile = post(
      host, "add_panel",
      json{{"name", "Bench"}, {"baseUrl", panel.base_url()}, {"apiKey", test::FakePanel::kClientKey}}, page);

  // the page's event stream
  asio::io_context io;
  tcp::socket events(io);
  events.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(host.port)));
  std::string get =
      fmt::format("GET /events?token={}&page={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", host.token, page);
  asio::write(events, asio::buffer(get));

  Relay r;
  auto start = Clock::now();
  post(host, "console_connect",
       json{{"panelId", profile["id"]}, {"identifier", "abc"}, {"onEvent", {{"__channel", "bench-1"}}}},
       page);
  std::this_thread::sleep_for(pause);

  long expected_index = 0;
  std::string pending;
  char buf[1 << 16];
  while (r.seen < lines) {
    boost::system::error_code ec;
    std::size_t n = events.read_some(asio::buffer(buf), ec);
    if (ec) break;
    pending.append(buf, n);
    std::size_t at;
    while ((at = pending.find("\n\n")) != std::string::npos) {
      std::string block = pending.substr(0, at);
      pending.erase(0, at + 2);
      if (block.rfind("data: ", 0) != 0) continue;
      json msg = json::parse(block.substr(6), nullptr, false);
      if (!msg.is_object() || msg.value("type", "") != "channel" || msg.value("channel", "") != "bench-1")
        continue;
      if (msg["index"].get<long>() != expected_index++) r.in_order = false;
      const json& m = msg["message"];
      if (m.value("event", "") == "output") {
        if (m["line"] != fmt::format("{} {}", kLine, r.seen)) r.in_order = false;
        ++r.seen;
      }
    }
  }
  r.secs = std::chrono::duration<double>(Clock::now() - start).count();
  r.peak_kib = peak_kib(host.pid);
  stop_host(host);
  return r;
}

bool complete(const Relay& r, int lines) {
  return r.seen == lines && r.in_order;
}

void report(const char* what, const Relay& r, int lines) {
  std::printf("%s: %d of %d lines received, %s; test host peak memory %.1f MiB\n", what, r.seen, lines,
              complete(r, lines) ? "none lost, in order" : "LOST OR OUT OF ORDER", r.peak_kib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 200'000;
  const std::string testhost = testhost_path();

  json daemon_script = test::FakeDaemon::default_script();
  daemon_script["afterAuth"] = json::array({json{{"flood", {{"count", lines}, {"line", kLine}}}}});
  test::FakeDaemon daemon(false, daemon_script);
  json panel_script = test::FakePanel::default_script();
  panel_script["servers"] = json::array({test::FakePanel::server("abc", "Survie")});
  panel_script["websocket"] = {
      {"*", {{"socket", daemon.socket_url()}, {"tokens", {test::FakeDaemon::kToken}}}}};
  test::FakePanel panel(false, panel_script);

  double baseline = direct_rate(daemon, panel.base_url(), lines);
  Relay fast = through_host(testhost, panel, lines, std::chrono::milliseconds(0));
  // A page that takes nothing for a while: what the daemon sends meanwhile must wait, not pile up.
  Relay behind = through_host(testhost, panel, lines, std::chrono::seconds(3));

  double rate = fast.seen / fast.secs;
  report("page that keeps up", fast, lines);
  report("page that reads nothing for its first 3 s", behind, lines);
  std::printf("direct from the daemon: %.0f lines/s; through Vorn: %.0f lines/s (goal 20000); ratio %.2f\n",
              baseline, rate, rate / baseline);
  return complete(fast, lines) && complete(behind, lines) ? 0 : 1;
}
