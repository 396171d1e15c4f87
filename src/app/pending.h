#pragma once
// The update found by the last successful check, waiting to be installed.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

struct Pending {
  static constexpr std::string_view state_key = "pending";
  std::mutex mu;
  std::optional<UpdateInfo> update;
};

}  // namespace vorn
