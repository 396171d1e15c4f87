#pragma once
// A server's activity log, one page at a time with whether another follows, and the account's user name.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

inline constexpr const char* kActivityNotFound = "Journal d'activité indisponible (panel antérieur à la version 1.11 ?)";

// The page asked of the panel: 0 counts as 1, and nothing beyond 1000 is asked.
std::uint32_t activity_page(std::uint32_t page);
// {items, hasMore} of a reply, member by member: every missing value takes its fallback.
std::string activity_json(const nlohmann::json& reply);

Task<Result<std::string>> server_activity(const ApiClient& c, std::string_view identifier, std::uint32_t page);
// The user name as a JSON string.
Task<Result<std::string>> account_username(const ApiClient& c);

}  // namespace vorn
