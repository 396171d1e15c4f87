/*
 * Builds the Bedrock ping datagram and reads its pong: a fixed 35-byte header, a big-endian text
 * length, then text split at semicolons. The first field must be one of two edition tags, the
 * second is the server name, and the fifth and sixth are the online and maximum counts. The pong
 * carries no names, so every answer is marked incomplete.
 */
#include "players/bedrock_wire.h"

#include <string>
#include <string_view>

#include "players/minecraft_wire.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr std::uint8_t kMagic[16] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                     0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};

}  // namespace

std::vector<std::uint8_t> bedrock_ping_bytes() {
  std::vector<std::uint8_t> out{0x01};
  out.insert(out.end(), 8, 0x00);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 2});
  return out;
}

Result<PlayerQueryResult> parse_bedrock_pong(Bytes p) {
  if (p.size() < 35 || p[0] != 0x1C) return fail("Réponse Bedrock inattendue");
  // Bytes 33 and 34 hold the text length, big-endian. For example, 0x01 0x2C is 300, so the pong
  // must then have at least 335 bytes.
  std::size_t length = (std::size_t(p[33]) << 8) | p[34];
  if (p.size() < 35 + length) return fail("Réponse Bedrock tronquée");
  std::string text = utf8_lossy({reinterpret_cast<const char*>(p.data()) + 35, length});

  std::vector<std::string_view> fields;
  std::string_view rest = text;
  // Splits at every ';' and keeps empty fields, so "a;;b" gives three fields. A text with no ';'
  // gives one field.
  for (;;) {
    auto semi = rest.find(';');
    fields.push_back(rest.substr(0, semi));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  if (fields.size() < 6 || (fields[0] != "MCPE" && fields[0] != "MCEE"))
    return fail("Réponse Bedrock invalide");
  auto online = parse_u32_text(fields[4]);
  if (!online) return fail("Nombre de joueurs invalide");

  PlayerQueryResult r;
  r.method = QueryMethod::Bedrock;
  r.online = *online;
  // A maximum that cannot be read becomes 0 instead of failing the pong, unlike the online count.
  r.max = parse_u32_text(fields[5]).value_or(0);
  std::string_view name = trim_white_space(fields[1]);
  if (!name.empty()) r.server_name = std::string(name);
  r.names_complete = false;
  return r;
}

}  // namespace vorn
