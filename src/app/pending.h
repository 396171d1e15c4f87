#pragma once
// The update found by the last successful check, waiting to be installed.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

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
};

struct Pending {
  static constexpr std::string_view state_key = "pending";
  std::mutex mu;
  std::optional<UpdateInfo> update;
};

}  // namespace vorn
