#pragma once
// A server's network allocations (an IP and port of its node): the list, with the primary one first, one
// more asked of the panel, a note, the primary choice and a removal.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

struct NetworkAllocation {
  std::uint64_t id = 0;
  std::string ip;
  std::optional<std::string> ip_alias;  // never empty
  std::uint16_t port = 0;
  std::optional<std::string> notes;  // never empty
  bool is_default = false;
};

// One panel item ({"attributes": {...}}), member by member: a missing or mistyped member takes its
// fallback; no non-negative integer `id` gives "Allocation sans identifiant".
Result<NetworkAllocation> allocation_from(const nlohmann::json& item);
// {id, ip, ipAlias, port, notes, isDefault}, nulls written out.
void allocation_json(const NetworkAllocation& a, std::string& out);
// Stable: the primary allocation first, then by port.
void sort_allocations(std::vector<NetworkAllocation>& list);

Task<Result<std::string>> allocations_list(const ApiClient& c, std::string_view identifier);
Task<Result<std::string>> allocations_add(const ApiClient& c, std::string_view identifier);
// `notes` at most 255 bytes as given; sent trimmed, or null when nothing is left.
Task<Result<std::string>> allocations_notes(const ApiClient& c, std::string_view identifier, std::uint64_t id,
                                            std::string_view notes);
Task<Result<std::string>> allocations_primary(const ApiClient& c, std::string_view identifier,
                                              std::uint64_t id);
Task<Result<void>> allocations_delete(const ApiClient& c, std::string_view identifier, std::uint64_t id);

}  // namespace vorn
