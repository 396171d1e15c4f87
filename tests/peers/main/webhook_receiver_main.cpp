// The webhook receiver as a program, for browser tests: serves on 127.0.0.1 and prints one JSON line
// {"port", "url"}; runs until SIGINT or SIGTERM. Replies are scripted with POST /__hooks/replies and the
// requests read back with GET /__hooks/requests.
#include <csignal>
#include <cstdio>

#include "peers/webhook_receiver.h"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  vorn::test::WebhookReceiver receiver;
  nlohmann::json hello{{"port", receiver.port()}, {"url", receiver.url("")}};
  std::printf("%s\n", hello.dump().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
