/*
 * Encodes A2S requests and decodes their answers: a request is four 0xFF bytes, a type byte, then
 * its payload. A2sAssembly takes the datagrams of one answer in turn; it returns a single-packet
 * answer at once, and files the fragments of a split answer (0xFE header) into slots by their
 * number until every slot is filled, then joins them and checks that the result is itself a
 * single-packet answer. A2sCursor reads strings and little-endian integers with bounds checks, and
 * the two parsers use it to take out the server's name and player counts, or each named player
 * with score and duration.
 */
#include "players/a2s_wire.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "util/text.h"

namespace vorn {

namespace {

constexpr std::string_view kInfoQuery = "Source Engine Query";

bool starts_with(Bytes d, std::uint8_t first) {
  // Four bytes are needed: the given first byte, then three 0xFF, so FF FF FF FF matches first
  // 0xFF and FE FF FF FF matches first 0xFE.
  return d.size() >= 4 && d[0] == first && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF;
}

std::string_view as_text(Bytes b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

std::vector<std::uint8_t> a2s_info_payload(Bytes challenge) {
  // The info payload is the query text, a terminating zero byte, then the challenge bytes, if
  // there are any.
  std::vector<std::uint8_t> out(kInfoQuery.begin(), kInfoQuery.end());
  out.push_back(0);
  out.insert(out.end(), challenge.begin(), challenge.end());
  return out;
}

std::vector<std::uint8_t> a2s_request(std::uint8_t type, Bytes payload) {
  std::vector<std::uint8_t> out{0xFF, 0xFF, 0xFF, 0xFF, type};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<std::string> A2sCursor::read_cstring() {
  std::size_t end = pos;
  while (end < data.size() && data[end] != 0) ++end;
  // With no zero byte before the end, the string is unterminated, and pos stays where it was.
  if (end >= data.size()) return fail("Chaîne non terminée");
  std::string text = utf8_lossy(as_text(data.subspan(pos, end - pos)));
  pos = end + 1;
  return text;
}

Result<std::uint16_t> A2sCursor::read_u16_le() {
  // Testing pos > size first keeps size - pos from wrapping around when pos is already past the
  // end.
  if (pos > data.size() || data.size() - pos < 2) return fail("Réponse tronquée");
  // Little-endian order: the bytes 0x34 0x12 read as 0x1234.
  std::uint16_t v = static_cast<std::uint16_t>(data[pos] | (data[pos + 1] << 8));
  pos += 2;
  return v;
}

Result<std::uint8_t> A2sCursor::read_u8() {
  if (pos >= data.size()) return fail("Réponse tronquée");
  return data[pos++];
}

Result<SplitFragment> split_header(Bytes d) {
  if (d.size() < 8) return fail("Réponse tronquée");
  // Bytes 4 to 7 are the answer's id in little-endian order; a set top bit marks a compressed
  // answer, which is refused.
  std::uint32_t raw = std::uint32_t(d[4]) | (std::uint32_t(d[5]) << 8) | (std::uint32_t(d[6]) << 16) |
                      (std::uint32_t(d[7]) << 24);
  if (raw & 0x80000000u) return fail("Réponse compressée non prise en charge");
  if (d.size() < 12) return fail("Réponse tronquée");
  // Byte 8 is the fragment count, byte 9 this fragment's number, and the payload starts at byte
  // 12; bytes 10 and 11 are not read.
  return SplitFragment{static_cast<std::int32_t>(raw), d[8], d[9], d.subspan(12)};
}

A2sAssembly::Step A2sAssembly::fail(std::string message) {
  error_ = std::move(message);
  return Step::Failed;
}

A2sAssembly::Step A2sAssembly::feed(Bytes d) {
  // The first datagram decides the form of the whole answer and fixes the id and the fragment
  // count that later fragments must match.
  if (!started_) {
    if (d.size() < 4) return fail("Réponse non reconnue");
    if (starts_with(d, 0xFF)) {
      payload_.assign(d.begin() + 4, d.end());
      return Step::Done;
    }
    if (!starts_with(d, 0xFE)) return fail("Réponse non reconnue");
    auto f = split_header(d);
    if (!f) return fail(f.error());
    // The count must be from 1 to kA2sMaxFragments, and the slots are sized to it.
    if (f->total == 0 || f->total > kA2sMaxFragments) return fail("Réponse fragmentée invalide");
    if (f->number >= f->total) return fail("Fragment hors limites");
    started_ = true;
    id_ = f->id;
    slots_.assign(f->total, {});
    filled_.assign(f->total, false);
    slots_[f->number].assign(f->payload.begin(), f->payload.end());
    filled_[f->number] = true;
    return join();
  }
  // Later datagrams that are not fragments of this answer are passed over.
  if (!starts_with(d, 0xFE)) return Step::NeedMore;
  auto f = split_header(d);
  if (!f) return fail(f.error());
  // Fragments with another id, another count or an out-of-range number are passed over; a repeated
  // number overwrites its slot.
  if (f->id != id_ || f->total != slots_.size() || f->number >= f->total) return Step::NeedMore;
  slots_[f->number].assign(f->payload.begin(), f->payload.end());
  filled_[f->number] = true;
  return join();
}

A2sAssembly::Step A2sAssembly::join() {
  for (bool filled : filled_)
    if (!filled) return Step::NeedMore;
  std::size_t size = 0;
  for (const auto& s : slots_) size += s.size();
  // The joined size must leave room for the 4-byte header and stay within kA2sMaxPayload.
  if (size > kA2sMaxPayload || size < 4) return fail("Réponse fragmentée invalide");
  std::vector<std::uint8_t> joined;
  joined.reserve(size);
  for (const auto& s : slots_) joined.insert(joined.end(), s.begin(), s.end());
  if (!starts_with(joined, 0xFF)) return fail("Réponse fragmentée invalide");
  // The header is stripped: fragments of 500, 500 and 200 bytes join to 1200, leaving a 1196-byte
  // payload.
  payload_.assign(joined.begin() + 4, joined.end());
  return Step::Done;
}

Result<A2sInfo> parse_a2s_info(Bytes r) {
  if (r.empty()) return fail("Réponse tronquée");
  if (r[0] != 'I') return fail("Réponse A2S_INFO inattendue");
  if (r.size() < 2) return fail("Réponse tronquée");
  // The cursor starts at 2, passing over the byte that follows the type.
  A2sCursor c{r, 2};
  A2sInfo info;
  auto name = c.read_cstring();
  if (!name) return std::move(name).take_error();
  info.name = std::move(*name);
  for (int i = 0; i < 3; ++i)  // map, folder, game
    if (auto s = c.read_cstring(); !s) return std::move(s).take_error();
  // The 16-bit field is read only to move the cursor past it.
  if (auto app = c.read_u16_le(); !app) return std::move(app).take_error();
  auto players = c.read_u8();
  if (!players) return std::move(players).take_error();
  auto max = c.read_u8();
  if (!max) return std::move(max).take_error();
  info.players = *players;
  info.max = *max;
  // Fields after the maximum are never read, so a longer answer parses the same way.
  return info;
}

std::uint32_t a2s_duration_secs(float seconds) {
  // NaN and non-positive durations give 0, values from 2^32-1 up saturate to it, and the rest are
  // truncated, so 12.9 gives 12.
  if (std::isnan(seconds) || seconds <= 0) return 0;
  if (seconds >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(seconds);
}

Result<std::vector<QueryPlayer>> parse_a2s_players(Bytes p) {
  if (p.empty()) return fail("Réponse tronquée");
  if (p[0] != 'D') return fail("Réponse A2S_PLAYER inattendue");
  if (p.size() < 2) return fail("Réponse tronquée");
  // p[1] is the announced player count, at most 255.
  unsigned n = p[1];
  A2sCursor c{p, 2};
  std::vector<QueryPlayer> players;
  // An answer that runs short ends the list; what was read stands.
  for (unsigned i = 0; i < n; ++i) {
    // The check before each index byte keeps the ++c.pos below from passing the end.
    if (c.pos >= p.size()) break;
    ++c.pos;  // index
    auto name = c.read_cstring();
    if (!name) break;
    // Each player still needs 8 bytes: a 4-byte score and a 4-byte float duration.
    if (p.size() - c.pos < 8) break;
    std::uint32_t raw_score = std::uint32_t(p[c.pos]) | (std::uint32_t(p[c.pos + 1]) << 8) |
                              (std::uint32_t(p[c.pos + 2]) << 16) | (std::uint32_t(p[c.pos + 3]) << 24);
    std::uint32_t raw_duration = std::uint32_t(p[c.pos + 4]) | (std::uint32_t(p[c.pos + 5]) << 8) |
                                 (std::uint32_t(p[c.pos + 6]) << 16) | (std::uint32_t(p[c.pos + 7]) << 24);
    c.pos += 8;
    float duration;
    // memcpy takes the 32-bit pattern as a float without breaking aliasing rules.
    std::memcpy(&duration, &raw_duration, sizeof duration);
    // Names that are empty or only white space are left out, though their fields have already been
    // consumed.
    if (trim_white_space(*name).empty()) continue;
    players.push_back(
        QueryPlayer{std::move(*name), static_cast<std::int32_t>(raw_score), a2s_duration_secs(duration)});
  }
  return players;
}

PlayerQueryResult a2s_answer(const A2sInfo& info, std::vector<QueryPlayer> players) {
  PlayerQueryResult r;
  r.method = QueryMethod::A2s;
  r.online = info.players;
  r.max = info.max;
  // The names are complete when at least as many arrived as the info counted: 5 players online
  // with 3 names gives false.
  r.names_complete = players.size() >= info.players;
  r.players = std::move(players);
  // An empty name leaves server_name unset.
  if (!info.name.empty()) r.server_name = info.name;
  return r;
}

}  // namespace vorn
