#pragma once
// The Source engine server query (A2S) on the wire: the requests, the split-packet reassembly and the
// readers of the info and player answers. Pure functions over bytes, apart from the sockets, so that
// they can be tested on recorded packets and fuzzed. Numbers are little-endian.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "players/query.h"
#include "util/result.h"

namespace vorn {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kA2sInfo = 'T';
inline constexpr std::uint8_t kA2sPlayer = 'U';
inline constexpr std::uint8_t kA2sChallenge = 'A';
inline constexpr std::size_t kA2sDatagramSize = 4096;
inline constexpr std::size_t kA2sMaxPayload = 65536;
inline constexpr unsigned kA2sMaxFragments = 32;

// "Source Engine Query", a NUL byte, then the challenge's 4 bytes (empty: none).
std::vector<std::uint8_t> a2s_info_payload(Bytes challenge = {});
// One request datagram: FF FF FF FF, the type byte and the payload.
std::vector<std::uint8_t> a2s_request(std::uint8_t type, Bytes payload);

// A cursor over a payload, with the readers the answers need.
struct A2sCursor {
  Bytes data;
  std::size_t pos = 0;

  // The bytes up to the next NUL (U+FFFD for what is not UTF-8), the cursor past it; "Chaîne non
  // terminée" when no NUL follows.
  Result<std::string> read_cstring();
  Result<std::uint16_t> read_u16_le();  // "Réponse tronquée"
  Result<std::uint8_t> read_u8();       // "Réponse tronquée"
};

struct SplitFragment {
  std::int32_t id = 0;
  std::uint8_t total = 0;
  std::uint8_t number = 0;
  Bytes payload;
};

// The header of a split datagram (FE FF FF FF, id, total, number, size, payload). A compressed one (the
// id's top bit) is refused.
Result<SplitFragment> split_header(Bytes datagram);

// Collects the datagrams of one answer: a single packet is the answer at once; a split one waits for
// all its fragments, ignoring datagrams that belong to no fragment of it.
class A2sAssembly {
 public:
  enum class Step { NeedMore, Done, Failed };
  // Takes the next datagram. Done: `payload()` holds the answer (without FF FF FF FF); Failed: `error()`.
  Step feed(Bytes datagram);
  const std::vector<std::uint8_t>& payload() const { return payload_; }
  const std::string& error() const { return error_; }

 private:
  Step fail(std::string message);
  Step join();
  bool started_ = false;
  std::int32_t id_ = 0;
  std::vector<std::vector<std::uint8_t>> slots_;
  std::vector<bool> filled_;
  std::vector<std::uint8_t> payload_;
  std::string error_;
};

struct A2sInfo {
  std::string name;
  std::uint8_t players = 0;
  std::uint8_t max = 0;
};

Result<A2sInfo> parse_a2s_info(Bytes payload);
// The players read before the answer ran short; nameless ones left out. Fails only on the type byte.
Result<std::vector<QueryPlayer>> parse_a2s_players(Bytes payload);
// Seconds connected as the answer's float gives them: negative and NaN are 0, fractions cut, capped.
std::uint32_t a2s_duration_secs(float seconds);

// The answer of an exchange from its two readings (the player list is empty when its step failed).
PlayerQueryResult a2s_answer(const A2sInfo& info, std::vector<QueryPlayer> players);

}  // namespace vorn
