#pragma once
// One server's settings: its details (feature limits, Docker image, SFTP address), its name and
// description, and a reinstall.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

// How many databases, allocations and backups the server may have; null when the panel sets no figure.
struct FeatureLimits {
  std::optional<std::uint32_t> databases;
  std::optional<std::uint32_t> allocations;
  std::optional<std::uint32_t> backups;
};

// `feature_limits` of a server reply (its text), read as one record: each member absent, null or an
// integer 0..2^32-1, none twice. A record that cannot be read gives no figure at all, not only the faulty
// one's.
FeatureLimits feature_limits_from(std::optional<std::string_view> text);

// {featureLimits, dockerImage, sftpHost, sftpPort} of the reply's text.
std::string server_details_json(std::string_view reply);

Task<Result<std::string>> server_details(const ApiClient& c, std::string_view identifier);
// The name trimmed, 1 to 191 bytes; the description at most 2000 bytes as given, sent trimmed.
Task<Result<void>> server_rename(const ApiClient& c, std::string_view identifier, std::string_view name,
                                 std::string_view description);
Task<Result<void>> server_reinstall(const ApiClient& c, std::string_view identifier);

}  // namespace vorn
