// File transfers on loopback: a download and an upload of 1 GiB each through Vorn's native side in the test
// host (the commands the files tab calls: the panel's signed address, then the stream to or from a local
// file), each against the curl command line moving the same bytes from the same daemon in the same run.
// Prints both rates, their ratio (Vorn over curl, goal 0.95 or better) and the test host's peak resident
// memory in each direction (goal: flat, under 64 MiB).
//   transfer_bench [MiB [rounds]]   (default 1024 MiB, best of 4 rounds)
// One upload request takes at most 512 MiB, so a larger upload goes out as several requests, for both sides.
// Scratch files live in a folder beside this program and are removed at the end.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/upload.h"
#include "peers/fake_panel.h"
#include "testhost_client.h"

using namespace vorn::bench;
using nlohmann::json;
using vorn::test::FakePanel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr const char* kServer = "srv1";

// The game daemon's signed addresses at their fastest: GET /download streams `size` bytes from one buffer,
// POST /upload reads the body and keeps only its count, so that the clients are what is measured.
class LoopbackDaemon {
 public:
  explicit LoopbackDaemon(std::uint64_t size) : size_(size), piece_(kMiB, '\0') {
    for (std::size_t i = 0; i < piece_.size(); ++i) piece_[i] = static_cast<char>('a' + i * 7 % 26);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("loopback daemon: cannot listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackDaemon() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lk(mu_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : sessions_) t.join();
    for (int fd : open_) close(fd);
    close(listener_);
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Upload bodies that ended exactly at their announced length, and bodies that did not.
  int whole_uploads() const { return whole_; }
  int broken_uploads() const { return broken_; }

 private:
  void accept_loop() {
    for (;;) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lk(mu_);
      open_.push_back(fd);
      sessions_.emplace_back([this, fd] { session(fd); });
    }
  }

  bool send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  void session(int fd) {
    std::string buf;
    std::vector<char> in(kMiB);
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(fd, in.data(), in.size(), 0);
        if (n <= 0) return;
        buf.append(in.data(), static_cast<std::size_t>(n));
      }
      std::string head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (head.rfind("GET ", 0) == 0) {
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            std::to_string(size_) + "\r\n\r\n";
        if (!send_all(fd, reply.data(), reply.size())) return;
        for (std::uint64_t sent = 0; sent < size_;) {
          std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece_.size(), size_ - sent));
          if (!send_all(fd, piece_.data(), n)) return;
          sent += n;
        }
        continue;
      }
      std::uint64_t want = 0;
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        want = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
      if (lower.find("\r\nexpect: 100-continue") != std::string::npos &&
          !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25))
        return;
      std::uint64_t got = std::min<std::uint64_t>(want, buf.size());
      buf.erase(0, got);
      while (got < want) {
        ssize_t n = recv(fd, in.data(), std::min<std::uint64_t>(in.size(), want - got), 0);
        if (n <= 0) break;
        got += static_cast<std::uint64_t>(n);
      }
      ++(got == want && want > 0 ? whole_ : broken_);
      if (got < want) return;
      const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      if (!send_all(fd, ok, sizeof ok - 1)) return;
    }
  }

  std::uint64_t size_;
  std::string piece_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> sessions_;
  std::atomic<int> whole_{0}, broken_{0};
};

// A folder beside this program, gone at the end with what it holds.
struct Scratch {
  fs::path path = fs::canonical("/proc/self/exe").parent_path() / "transfer_bench.scratch";
  Scratch() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_pattern(const fs::path& p, std::uint64_t size) {
  std::string piece(kMiB, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i * 13 % 26);
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + p.string());
  for (std::uint64_t left = size; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    std::fwrite(piece.data(), 1, n, f);
    left -= n;
  }
  std::fclose(f);
}

double seconds_of(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the curl command line to its end: false when it failed.
bool run_curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-sS", "--fail"});
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("curl", argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

struct Direction {
  double vorn = 1e18, curl = 1e18;  // best seconds
  long host_peak = 0, host_before = 0;
  bool ok = true;
};

// The best time of each side over the rounds; `after` is called untimed after each side (true: Vorn's), so
// that a download's file is gone, with its pages not yet written back, before the other side starts. Who
// goes first alternates, so that neither always meets the other's write-back.
void measure(Direction& d, int rounds, const std::function<void()>& vorn, const std::function<void()>& curl,
             const std::function<void(bool)>& after) {
  auto side = [&](bool is_vorn) {
    double& best = is_vorn ? d.vorn : d.curl;
    best = std::min(best, seconds_of(is_vorn ? vorn : curl));
    after(is_vorn);
  };
  for (int r = 0; r < rounds; ++r) {
    side(r % 2 == 0);
    side(r % 2 != 0);
  }
}

// A test host that knows the panel, ready for one direction; its memory is that direction's alone.
Host host_for(const fs::path& dir, const FakePanel& panel, std::string& panel_id) {
  fs::create_directories(dir);
  Host h = start_host(testhost_path(), dir.string());
  panel_id = post(h, "add_panel",
                  json{{"name", "Bench"}, {"baseUrl", panel.base_url()}, {"apiKey", FakePanel::kClientKey}},
                  "bench-page")["id"];
  return h;
}

void print(const char* what, std::uint64_t bytes, const Direction& d) {
  double mib = static_cast<double>(bytes) / kMiB;
  std::printf(
      "%s %.0f MiB: curl %.0f MiB/s, Vorn %.0f MiB/s, ratio %.3f (goal 0.95); test host peak memory %.1f MiB "
      "(%.1f MiB before; goal under 64)%s\n",
      what, mib, mib / d.curl, mib / d.vorn, d.curl / d.vorn, d.host_peak / 1024.0, d.host_before / 1024.0,
      d.ok ? "" : "; A TRANSFER FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) * kMiB;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  if (total == 0) {
    std::fprintf(stderr, "transfer_bench [MiB [rounds]]\n");
    return 2;
  }
  // One upload request's file: the largest one request takes, or the whole when smaller.
  const std::uint64_t piece = std::min(total, vorn::kUploadLimit);
  const std::uint64_t requests = (total + piece - 1) / piece;

  Scratch scratch;
  LoopbackDaemon daemon(total);
  json script = FakePanel::default_script();
  script["routes"] =
      json::array({json{{"path", std::string("/api/client/servers/") + kServer + "/files/download"},
                        {"body", {{"attributes", {{"url", daemon.url("/download")}}}}}},
                   json{{"path", std::string("/api/client/servers/") + kServer + "/files/upload"},
                        {"body", {{"attributes", {{"url", daemon.url("/upload")}}}}}}});
  FakePanel panel(false, script);

  const fs::path source = scratch.path / "upload.bin";
  write_pattern(source, piece);
  const fs::path vorn_dest = scratch.path / "download-vorn.bin",
                 curl_dest = scratch.path / "download-curl.bin";

  Direction down, up;
  int ids = 0;
  Host host;
  try {
    std::string panel_id;
    host = host_for(scratch.path / "host-down", panel, panel_id);
    down.host_before = peak_kib(host.pid);
    measure(
        down, rounds,
        [&] {
          post(host, "files_download",
               json{{"panelId", panel_id},
                    {"identifier", kServer},
                    {"path", "/world.bin"},
                    {"dest", vorn_dest.string()},
                    {"transferId", "down-" + std::to_string(++ids)}},
               "bench-page");
        },
        [&] {
          down.ok = run_curl({"-o", curl_dest.string(), daemon.url("/download")}) && down.ok;
        },
        [&](bool vorn) {
          const fs::path& dest = vorn ? vorn_dest : curl_dest;
          down.ok = down.ok && size_of(dest) == total;
          fs::remove(dest);
        });
    down.host_peak = peak_kib(host.pid);
    stop_host(host);

    host = host_for(scratch.path / "host-up", panel, panel_id);
    up.host_before = peak_kib(host.pid);
    std::vector<std::string> curl_args;
    for (std::uint64_t i = 0; i < requests; ++i) {
      if (i > 0) curl_args.push_back("--next");
      for (std::string a : {std::string("-o"), std::string("/dev/null"), std::string("-F"),
                            "files=@" + source.string(), daemon.url("/upload?directory=/")})
        curl_args.push_back(a);
    }
    measure(
        up, rounds,
        [&] {
          for (std::uint64_t i = 0; i < requests; ++i)
            post(host, "files_upload",
                 json{{"panelId", panel_id},
                      {"identifier", kServer},
                      {"dir", "/"},
                      {"paths", {source.string()}},
                      {"transferId", "up-" + std::to_string(++ids)}},
                 "bench-page");
        },
        [&] { up.ok = run_curl(curl_args) && up.ok; }, [](bool) {});
    up.host_peak = peak_kib(host.pid);
    stop_host(host);
  } catch (const std::exception& e) {
    stop_host(host);
    std::fprintf(stderr, "transfer_bench: %s\n", e.what());
    return 1;
  }
  // every upload request of both sides, whole
  up.ok = up.ok && daemon.broken_uploads() == 0 &&
          daemon.whole_uploads() == static_cast<int>(2 * requests * static_cast<std::uint64_t>(rounds));

  std::printf("loopback, best of %d rounds; uploads in %llu request(s) of %.0f MiB\n", rounds,
              static_cast<unsigned long long>(requests), static_cast<double>(piece) / kMiB);
  print("download", total, down);
  print("upload", piece * requests, up);
  return down.ok && up.ok ? 0 : 1;
}
