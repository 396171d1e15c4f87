#pragma once
// A panel's servers as the rest of the program sees them: the client API's list, 50 a page with their
// allocations, each running server with its live resources.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/panel_client.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

struct ServerAllocation {
  std::string host;  // the alias when it has one, else the IP
  std::uint16_t port = 0;
  bool is_default = false;
};

struct ServerSummary {
  std::vector<ServerAllocation> allocations;  // default ones first, otherwise in the panel's order
  std::string identifier;
  std::string name;
  std::string node;
  std::optional<std::string> description;  // absent when empty
  std::optional<std::string> address;      // "host:port" ("[v6]:port") of the default allocation
  std::string state;  // running, starting, stopping, offline, suspended, installing or unknown
  double cpu_absolute = 0;
  std::uint64_t cpu_limit = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t memory_limit_mb = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t disk_limit_mb = 0;
};

struct StatsResources {
  double cpu_absolute = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t disk_bytes = 0;
};

struct StatsAttrs {
  std::string current_state;  // "" when absent
  StatsResources resources;
};

// Live resources already read, by server identifier.
using KnownResources = std::unordered_map<std::string, StatsAttrs>;

// Every server of the panel (with `all`, every server it hosts), in the panel's order. Resources are read
// after the whole list, at most eight requests under way; a server whose resources cannot be read is
// "unknown" with zero figures; a server of `known` takes its resources from there without a request. When
// the panel's rate limit refused a server's resources, the whole reading fails with the rate-limit message.
// A server whose identifier could not go into a URL path is left out.
Task<Result<std::vector<ServerSummary>>> fetch_servers(ApiClient c, bool all,
                                                       std::shared_ptr<const KnownResources> known = nullptr);

// The resources of the servers of a list whose state came from a reading of their resources.
KnownResources known_resources(const std::vector<ServerSummary>& servers);

// The live resources of one server.
Task<Result<StatsAttrs>> fetch_resources(const ApiClient& c, std::string identifier);

}  // namespace vorn
