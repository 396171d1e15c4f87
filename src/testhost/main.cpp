// vorn-testhost: the program's core and page served over HTTP on 127.0.0.1, for browser tests and
// acceptance checks. Never installed.
//
//   vorn-testhost --data-dir DIR
// prints "vorn-testhost listening http://127.0.0.1:PORT token TOKEN" as its first line, then serves:
//   GET  /index.html, /vorn.svg, /assets/...   the embedded page
//   GET  /events?token=TOKEN                    events and channel messages (Server-Sent Events)
//   POST /ipc/<command>                         a page call (Authorization: Bearer TOKEN)
//   POST /shell/<op>                            the shell's dialogs and window operations
//   POST /test/dialogs                          test only (Authorization: Bearer TOKEN): sets what the
//                                               dialogs answer from now on, {"open": path | [paths] | null,
//                                               "save": path | null}; both answer null (cancelled) until set
#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "testhost/server.h"
#include "util/runtime.h"

int main(int argc, char** argv) {
  std::string data_dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
      data_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: vorn-testhost --data-dir DIR\n");
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::fprintf(stderr, "usage: vorn-testhost --data-dir DIR\n");
    return 2;
  }
  if (sodium_init() < 0) {
    std::fprintf(stderr, "vorn-testhost: libsodium unavailable\n");
    return 101;
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  int code = vorn::testhost::serve(std::filesystem::absolute(data_dir).string());
  vorn::shutdown_runtime();
  return code;
}
