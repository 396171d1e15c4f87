#pragma once
// The console connections: a counter of connection ids (the first connection gets 1) and the command
// queue of each open connection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace vorn {

class ConsoleQueue;  // the command queue of one connection, defined by the console

struct Sessions {
  static constexpr std::string_view state_key = "sessions";
  std::atomic<std::uint64_t> counter{0};
  std::mutex mu;
  std::unordered_map<std::uint64_t, std::shared_ptr<ConsoleQueue>> connections;
};

}  // namespace vorn
