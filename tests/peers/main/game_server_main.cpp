// The fake game server as a program, for browser tests: reads its script (a JSON file, or standard input
// with "-"; see GameScript::from_json), serves on 127.0.0.1 and prints one JSON line {"port"}; runs until
// SIGINT or SIGTERM.
//   game-server [script.json | -]
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "peers/game_server.h"

int main(int argc, char** argv) {
  std::string text = "{}";
  if (argc > 1) {
    std::string source = argv[1];
    if (source == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      std::ifstream f(source);
      if (!f) {
        std::fprintf(stderr, "game-server: cannot read %s\n", source.c_str());
        return 2;
      }
      text.assign(std::istreambuf_iterator<char>(f), {});
    }
  }
  auto script = nlohmann::json::parse(text, nullptr, false);
  if (script.is_discarded() || !script.is_object()) {
    std::fprintf(stderr, "game-server: the script is not a JSON object\n");
    return 2;
  }

  // Signals are taken by sigwait below, never by the server's thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  vorn::test::GameServer server(vorn::test::GameScript::from_json(script));
  std::printf("%s\n", nlohmann::json{{"port", server.port()}}.dump().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
