#pragma once
// What benchmarks that measure the native side through the test host share: starting it as a child process,
// calling its commands the way the page does, and reading its peak resident memory.
#include <fmt/format.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorn::bench {

// The test host beside this program's folder (build/<preset>/vorn-testhost).
inline std::string testhost_path() {
  auto here = std::filesystem::canonical("/proc/self/exe").parent_path();
  return (here.parent_path() / "vorn-testhost").string();
}

// Peak resident set size of a process, in KiB.
inline long peak_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct Host {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

inline Host start_host(const std::string& path, const std::string& data_dir) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  Host h;
  h.pid = fork();
  if (h.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(path.c_str(), path.c_str(), "--data-dir", data_dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string first;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') first += c;
  // keep its later output from blocking it
  std::thread([fd = out[0]] {
    char b[4096];
    while (read(fd, b, sizeof b) > 0) {
    }
    close(fd);
  }).detach();
  char token[200] = {};
  if (std::sscanf(first.c_str(), "vorn-testhost listening http://127.0.0.1:%d token %199s", &h.port, token) !=
      2)
    throw std::runtime_error("unexpected first line from the test host: " + first);
  h.token = token;
  return h;
}

inline void stop_host(Host& h) {
  if (h.pid <= 0) return;
  kill(h.pid, SIGTERM);
  waitpid(h.pid, nullptr, 0);
  h.pid = -1;
}

// One command as the page calls it; throws with the refusal's text. Waits at most `limit` for the answer.
inline nlohmann::json post(const Host& h, const std::string& command, const nlohmann::json& args,
                           const std::string& page, std::chrono::seconds limit = std::chrono::seconds(600)) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  asio::io_context io;
  beast::tcp_stream s(io);
  s.connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(h.port)));
  // the calls below are blocking ones, which the stream's own timer does not cover
  timeval tv{static_cast<time_t>(limit.count()), 0};
  setsockopt(s.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s.socket().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::authorization, "Bearer " + h.token);
  req.set(http::field::content_type, "application/json");
  req.set("x-vorn-page", page);
  req.body() = args.dump();
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  if (res.result() != http::status::ok) throw std::runtime_error(command + ": " + res.body());
  return nlohmann::json::parse(res.body());
}

}  // namespace vorn::bench
