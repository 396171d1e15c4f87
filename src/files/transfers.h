#pragma once
// The running file transfers: transfer id to the signal that tells the transfer to stop.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorn {

struct CancelSignal {
  std::atomic<bool> cancelled{false};
};

struct Transfers {
  static constexpr std::string_view state_key = "transfers";
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<CancelSignal>> running;
};

}  // namespace vorn
