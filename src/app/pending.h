#pragma once
// The update found by the last successful check, waiting to be installed.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace vorn {

// What one package download may take: a size far above the program's own and a time for the whole
// download (besides the stall rule), so that a broken or hostile mirror cannot fill the memory or keep
// "installing" for ever. The time is measured by `clock`.
struct DownloadLimits {
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  std::chrono::seconds time_limit{30 * 60};
  std::shared_ptr<Clock> clock = system_clock();
};

// A release found by a check, with what is needed to download, verify and install it.
struct UpdateInfo {
  std::string version;  // announced by the manifest
  std::string current;  // the running version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package
  std::string signature;  // Base64 of the package's minisign signature file
  std::string pubkey;     // the key the package must be signed with
  std::string target;     // the executable the package replaces
  DownloadLimits limits;
};

struct Pending {
  static constexpr std::string_view state_key = "pending";
  std::mutex mu;
  std::optional<UpdateInfo> update;
  bool installing = false;  // an update_install runs: a second one is refused
};

}  // namespace vorn
