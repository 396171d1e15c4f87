#pragma once
// Minecraft (the Java edition) on the wire: the Query protocol over UDP (handshake, full stat) and the
// server-list ping over TCP (VarInt frames around a JSON status), with the text clean-up both share.
// Pure functions over bytes, apart from the sockets, so that they can be tested and fuzzed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "players/query.h"
#include "util/result.h"

namespace vorn {

using Bytes = std::span<const std::uint8_t>;

// `text` without its formatting codes: each section sign goes with the character after it.
std::string strip_format_codes(std::string_view text);
std::string_view trim_trailing_nul(std::string_view text);
// Decimal digits with an optional sign, within the signed 32-bit range; nothing else.
std::optional<std::int32_t> parse_i32_text(std::string_view text);
// Decimal digits with an optional "+", at most 4,294,967,295; nothing else.
std::optional<std::uint32_t> parse_u32_text(std::string_view text);

// ---- Minecraft Query ----

inline constexpr std::size_t kQueryBufferSize = 65536;
inline constexpr std::uint32_t kQuerySessionMask = 0x0F0F0F0F;

std::vector<std::uint8_t> mc_query_handshake(std::uint32_t session);
std::vector<std::uint8_t> mc_query_full_stat(std::uint32_t session, std::int32_t token);
// The challenge token of a handshake answer: "Poignée de main Query invalide" or "Jeton Query invalide".
Result<std::int32_t> query_token_from(Bytes handshake_answer);
// The token from the answer's text (after the type byte and session id).
Result<std::int32_t> query_token_text(std::string_view text);
Result<PlayerQueryResult> parse_query_stat(Bytes answer);

// ---- Server-list ping ----

inline constexpr std::uint32_t kSlpMaxPacket = 2'097'168;
inline constexpr std::uint32_t kSlpMaxJson = 2'097'152;

void write_varint(std::uint32_t value, std::vector<std::uint8_t>& out);
// The handshake (protocol 47, next state status) for `host` and `port`, then the status request.
std::vector<std::uint8_t> slp_request(std::string_view host, std::uint16_t port);

// Reads the front of a status answer as it arrives: the packet length, the packet id and the length of
// the JSON text, each checked as soon as it is read.
struct SlpHead {
  enum class Step { NeedMore, Done, Failed } step = Step::NeedMore;
  std::uint32_t json_length = 0;
  std::size_t size = 0;  // bytes of the head; the JSON text follows
  std::string error;
};
SlpHead read_slp_head(Bytes received);

Result<PlayerQueryResult> parse_slp_status(std::string_view json_text);

}  // namespace vorn
