// The fake panel as a program, for browser tests: reads its script (a JSON file, or standard input with
// "-"), serves on 127.0.0.1 and prints one JSON line {"port", "baseUrl", "caPem", "signedUrlBase"}; runs
// until SIGINT or SIGTERM. Beside it runs a signed-URL server for file downloads and uploads; an upload
// adds its files to the server's files in the script, so that a listing shows them.
//   fake-panel [--tls] [script.json | -]
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "peers/fake_panel.h"
#include "peers/signed_url_server.h"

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
  nlohmann::json script = vorn::test::FakePanel::default_script();
  if (!source.empty()) {
    std::string text;
    if (source == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      std::ifstream f(source);
      if (!f) {
        std::fprintf(stderr, "fake-panel: cannot read %s\n", source.c_str());
        return 2;
      }
      text.assign(std::istreambuf_iterator<char>(f), {});
    }
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) {
      std::fprintf(stderr, "fake-panel: the script is not a JSON object\n");
      return 2;
    }
    script = std::move(v);
  }

  // Signals are taken by sigwait below, never by the server's thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  vorn::test::SignedUrlServer signed_urls;
  vorn::test::set_default_signed_url_base(signed_urls.base_url());
  vorn::test::FakePanel panel(tls, std::move(script));
  signed_urls.on_upload([&panel](const vorn::test::SignedRequest& r) {
    auto server = r.query.find("server");
    auto dir = r.query.find("directory");
    if (server == r.query.end() || dir == r.query.end() || !r.multipart_ok) return;
    panel.update([&](nlohmann::json& s) {
      nlohmann::json& files = s["files"][server->second];
      std::string base = dir->second == "/" ? "" : dir->second;
      for (const auto& p : r.parts) {
        nlohmann::json e{{"is_file", true}, {"size", p.size}};
        if (p.bytes.size() == p.size) e["content"] = p.bytes;
        files[base + "/" + p.filename] = e;
      }
    });
  });
  nlohmann::json hello{{"port", panel.port()},
                       {"baseUrl", panel.base_url()},
                       {"caPem", panel.ca_pem()},
                       {"signedUrlBase", signed_urls.base_url()}};
  std::printf("%s\n", hello.dump().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
