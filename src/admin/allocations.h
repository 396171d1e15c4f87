#pragma once
// A node's allocations (IP and port pairs): the whole list, a batch added from a ports text, one removed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/records.h"
#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

// An IPv4 address in dotted decimal (no leading zeros) or an IPv6 address in RFC 4291 text form ("::"
// and a dotted IPv4 tail allowed; no brackets, zone or port).
bool is_ip_address(std::string_view text);

// One port of the ports text: an optional "+" and digits, 1024 to 65535. `piece` names the whole entry in
// the message "« {piece} » n'est pas un port".
Result<std::uint16_t> parse_port(std::string_view half, std::string_view piece);

// The ports text split at line feeds, spaces, commas and semicolons: single ports and "first-last" ranges,
// at most 1000 ports a range and 5000 in all, repeats dropped.
Result<std::vector<std::string>> read_port_list(std::string_view text);

// Stable, by IP bytewise, then port.
void sort_admin_allocations(std::vector<AllocationAttrs>& list);

// Every allocation of the node (100 a page, at most 100 pages), sorted, as a JSON array.
Task<Result<std::string>> admin_allocations(const ApiClient& c, std::uint64_t node_id);
// Adds the ports of `ports` on `ip`, with `alias` when not blank.
Task<Result<void>> admin_allocations_create(const ApiClient& c, std::uint64_t node_id, std::string_view ip,
                                            std::string_view ports, std::string_view alias);
Task<Result<void>> admin_allocation_delete(const ApiClient& c, std::uint64_t node_id,
                                           std::uint64_t allocation_id);

}  // namespace vorn
