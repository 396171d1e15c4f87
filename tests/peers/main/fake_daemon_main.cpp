// The fake daemon as a program, for browser tests and benchmarks: reads its script (a JSON file, or
// standard input with "-"), serves on 127.0.0.1 and prints one JSON line {"port", "socket", "caPem"}; runs
// until SIGINT or SIGTERM.
//   fake-daemon [--tls] [script.json | -]
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "peers/fake_daemon.h"

int main(int argc, char** argv) {
  bool tls = false;
  std::string source;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tls")
      tls = true;
    else
      source = a;
  }
  nlohmann::json script = vorn::test::FakeDaemon::default_script();
  if (!source.empty()) {
    std::string text;
    if (source == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      std::ifstream f(source);
      if (!f) {
        std::fprintf(stderr, "fake-daemon: cannot read %s\n", source.c_str());
        return 2;
      }
      text.assign(std::istreambuf_iterator<char>(f), {});
    }
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) {
      std::fprintf(stderr, "fake-daemon: the script is not a JSON object\n");
      return 2;
    }
    script = std::move(v);
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  vorn::test::FakeDaemon daemon(tls, std::move(script));
  nlohmann::json hello{{"port", daemon.port()}, {"socket", daemon.socket_url()}, {"caPem", daemon.ca_pem()}};
  std::printf("%s\n", hello.dump().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
