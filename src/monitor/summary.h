#pragma once
// One listed server as the panel client reads it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct ServerAllocation {
  std::string host;
  std::uint16_t port = 0;
  bool is_default = false;
};

struct ServerSummary {
  std::vector<ServerAllocation> allocations;  // the default one first
  std::string identifier;
  std::string name;
  std::string node;
  std::optional<std::string> description;
  std::optional<std::string> address;
  std::string state;
  double cpu_absolute = 0;
  std::uint64_t cpu_limit = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t memory_limit_mb = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t disk_limit_mb = 0;
};

}  // namespace vorn
