#pragma once
// The Bedrock unconnected ping on the wire: the ping datagram and the reader of the pong, pure functions
// over bytes so that they can be tested and fuzzed. Numbers are big-endian.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "players/query.h"
#include "util/result.h"

namespace vorn {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kBedrockBufferSize = 2048;

// 01, a zero time, the offline-message magic, client GUID 2: 33 bytes.
std::vector<std::uint8_t> bedrock_ping_bytes();
// The counts and name of a pong; it never lists players.
Result<PlayerQueryResult> parse_bedrock_pong(Bytes pong);

}  // namespace vorn
