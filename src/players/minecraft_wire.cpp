/*
 * Builds and reads the Minecraft Java wire formats: the Query handshake and full-stat datagrams,
 * and the server-list ping frames with the JSON status inside them. It also holds shared text
 * helpers for decimal numbers, trailing NULs and section-sign formatting codes. Each reader turns
 * an answer into a PlayerQueryResult and decides from the counts it found whether the listed names
 * cover every player online. The ping reader works in two stages: read_slp_head on the raw frame,
 * then parse_slp_status on the text.
 */
#include "players/minecraft_wire.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "util/text.h"

namespace vorn {

namespace {

constexpr std::string_view kSection = "\xC2\xA7";  // U+00A7
// The player list of a full stat starts right after these 10 bytes, and parse_query_stat searches
// the answer for them.
constexpr std::array<std::uint8_t, 10> kPlayerMarker = {0x01, 'p', 'l', 'a', 'y', 'e', 'r', '_', 0x00, 0x00};

std::string_view bytes_text(Bytes b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Length of the UTF-8 character that starts at `s[i]`; 1 for a stray byte.
std::size_t char_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte sets the length: 0xC3 gives 2, 0xE2 gives 3, and a continuation byte such as
  // 0x80 gives 1. The min stops a cut-off character at the end of the text from reaching past it.
  std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return std::min(len, s.size() - i);
}

void put_u32_be(std::uint32_t v, std::vector<std::uint8_t>& out) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The pieces of `bytes` between NUL bytes, each as text (U+FFFD for what is not UTF-8).
std::vector<std::string> split_at_nul(Bytes bytes) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Running up to i == size closes the last piece. A trailing NUL therefore yields a final empty
  // piece, and an empty input yields one empty piece.
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == 0) {
      pieces.push_back(utf8_lossy(bytes_text(bytes.subspan(start, i - start))));
      start = i + 1;
    }
  }
  return pieces;
}

// A non-negative integer that fits 64 bits, reduced to its low 32 bits; nothing for anything else.
std::optional<std::uint32_t> count_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // A value above 4,294,967,295 keeps only its low bits, so 4294967297 becomes 1. Floats, strings
  // and negative numbers give nothing.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::string strip_format_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Drops a section sign together with the one character after it, whatever that character is,
    // so "§aHi" gives "Hi". A sign at the very end is dropped alone.
    if (text.substr(i, kSection.size()) == kSection) {
      i += kSection.size();
      if (i < text.size()) i += char_length(text, i);
      continue;
    }
    std::size_t len = char_length(text, i);
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string_view trim_trailing_nul(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

std::optional<std::uint32_t> parse_u32_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so a long run of digits stops as soon as the value passes
    // 4,294,967,295.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::int32_t> parse_i32_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // The magnitude may reach 2,147,483,648 so that "-2147483648" is accepted. The check after the
    // sign refuses that magnitude when there is no minus.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::vector<std::uint8_t> mc_query_handshake(std::uint32_t session) {
  std::vector<std::uint8_t> out{0xFE, 0xFD, 0x09};
  put_u32_be(session, out);
  return out;
}

// Type 0, then the session id and the token big-endian, then four zero bytes: 15 bytes in all.
std::vector<std::uint8_t> mc_query_full_stat(std::uint32_t session, std::int32_t token) {
  std::vector<std::uint8_t> out{0xFE, 0xFD, 0x00};
  put_u32_be(session, out);
  put_u32_be(static_cast<std::uint32_t>(token), out);
  out.insert(out.end(), {0, 0, 0, 0});
  return out;
}

Result<std::int32_t> query_token_text(std::string_view raw) {
  std::string text = utf8_lossy(raw);
  // Trailing NULs are removed before white space, so "9513307\0" and " 9513307 " both give
  // 9513307.
  auto token = parse_i32_text(trim_white_space(trim_trailing_nul(text)));
  if (!token) return fail("Jeton Query invalide");
  return *token;
}

Result<std::int32_t> query_token_from(Bytes h) {
  // Byte 0 is the type and bytes 1 to 4 are the session id. The token text starts at byte 5, so at
  // least one byte of it is required.
  if (h.size() < 6 || h[0] != 0x09) return fail("Poignée de main Query invalide");
  // The session id that comes back is not compared: some servers do not echo it faithfully.
  return query_token_text(bytes_text(h.subspan(5)));
}

Result<PlayerQueryResult> parse_query_stat(Bytes s) {
  // Reading starts at byte 16, and the key-value section runs from there up to the player marker.
  // A marker found inside the first 16 bytes is refused below.
  if (s.size() < 16 || s[0] != 0x00) return fail("Réponse Query inattendue");
  auto found = std::search(s.begin(), s.end(), kPlayerMarker.begin(), kPlayerMarker.end());
  if (found == s.end()) return fail("Réponse Query sans liste de joueurs");
  std::size_t m = static_cast<std::size_t>(found - s.begin());
  if (m < 16) return fail("Réponse Query invalide");

  // The pieces alternate key and value: in ["numplayers","3","maxplayers","20"], "maxplayers"
  // gives "20".
  std::vector<std::string> kv = split_at_nul(s.subspan(16, m - 16));
  // A key in the last position has no value.
  auto value_of = [&](std::string_view key) -> const std::string* {
    for (std::size_t i = 0; i + 1 < kv.size(); i += 2)
      if (kv[i] == key) return &kv[i + 1];
    return nullptr;
  };

  PlayerQueryResult r;
  r.method = QueryMethod::Mcquery;
  Bytes names = s.subspan(m + kPlayerMarker.size());
  std::size_t start = 0;
  // Names are separated by NULs. Empty pieces, such as those from the NULs that end the list, are
  // skipped.
  for (std::size_t i = 0; i <= names.size(); ++i) {
    if (i == names.size() || names[i] == 0) {
      if (i > start)
        r.players.push_back(QueryPlayer{utf8_lossy(bytes_text(names.subspan(start, i - start))), {}, {}});
      start = i + 1;
    }
  }

  const std::string* numplayers = value_of("numplayers");
  std::optional<std::uint32_t> online = numplayers ? parse_u32_text(*numplayers) : std::nullopt;
  if (online) {
    r.online = *online;
    // The list is complete only when it has at least as many names as the reported count, so 3
    // names with numplayers 5 is incomplete. Without a usable count, the names read become the
    // count and are taken as complete.
    r.names_complete = r.players.size() >= *online;
  } else {
    r.online = static_cast<std::uint32_t>(std::min<std::size_t>(r.players.size(), 0xFFFFFFFFu));
    r.names_complete = true;
  }
  if (const std::string* max = value_of("maxplayers"))
    if (auto v = parse_u32_text(*max)) r.max = *v;
  if (const std::string* host = value_of("hostname")) {
    std::string name = strip_format_codes(*host);
    if (!name.empty()) r.server_name = std::move(name);
  }
  return r;
}

void write_varint(std::uint32_t value, std::vector<std::uint8_t>& out) {
  // Seven bits per byte, low group first, with the top bit set while more groups follow. For
  // example, 300 gives AC 02 and 0 gives 00.
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    if (value) b |= 0x80;
    out.push_back(b);
  } while (value);
}

std::vector<std::uint8_t> slp_request(std::string_view host, std::uint16_t port) {
  // The handshake body is packet id 0, protocol 47, the host length and bytes, the port big-endian
  // and next state 1. It is framed by its VarInt length and followed by the status request: length
  // 1, id 0.
  std::vector<std::uint8_t> body{0x00};
  write_varint(47, body);
  write_varint(static_cast<std::uint32_t>(host.size()), body);
  body.insert(body.end(), host.begin(), host.end());
  body.push_back(static_cast<std::uint8_t>(port >> 8));
  body.push_back(static_cast<std::uint8_t>(port & 0xFF));
  write_varint(1, body);
  std::vector<std::uint8_t> out;
  write_varint(static_cast<std::uint32_t>(body.size()), out);
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0x01);
  out.push_back(0x00);
  return out;
}

SlpHead read_slp_head(Bytes in) {
  SlpHead head;
  auto failed = [&](const char* message) {
    head.step = SlpHead::Step::Failed;
    head.error = message;
    return std::nullopt;
  };
  std::size_t pos = 0;
  // One VarInt from `pos`: its value, or nothing while more bytes are needed (or on failure, with the
  // head marked failed).
  auto varint = [&]() -> std::optional<std::uint32_t> {
    std::uint32_t value = 0;
    // A VarInt has at most five bytes, so a fifth byte that still has its top bit set fails the
    // head.
    for (int i = 0; i < 5; ++i) {
      if (pos >= in.size()) return std::nullopt;
      std::uint8_t b = in[pos++];
      value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return value;
    }
    return failed("VarInt trop long");
  };
  // Each number is checked as soon as it is read, before the next one is waited for.
  auto checked = [&](std::uint32_t low, std::uint32_t high,
                     const char* message) -> std::optional<std::uint32_t> {
    auto v = varint();
    if (v && (*v < low || *v > high)) return failed(message);
    return v;
  };
  // Order matters: the packet length, then an id that must be 0, then the JSON length. Each read
  // moves pos forward, so the head's size is pos after the third read.
  auto length = checked(1, kSlpMaxPacket, "Réponse Ping invalide");
  if (!length) return head;
  auto id = checked(0, 0, "Réponse Ping inattendue");
  if (!id) return head;
  auto json_length = checked(1, kSlpMaxJson, "Réponse Ping invalide");
  if (!json_length) return head;
  head.step = SlpHead::Step::Done;
  head.json_length = *json_length;
  head.size = pos;
  return head;
}

Result<PlayerQueryResult> parse_slp_status(std::string_view text) {
  nlohmann::json status = nlohmann::json::parse(text, nullptr, false);
  if (status.is_discarded()) return fail("Réponse Ping illisible");
  if (!status.is_object() || !status.contains("players")) return fail("Réponse Ping sans joueurs");

  PlayerQueryResult r;
  r.method = QueryMethod::Mcslp;
  const nlohmann::json& players = status["players"];
  if (players.is_object()) {
    // A missing or unusable count becomes 0. If players is not an object, both counts stay 0 and
    // no names are read.
    r.online = count_member(players, "online").value_or(0);
    r.max = count_member(players, "max").value_or(0);
    auto sample = players.find("sample");
    if (sample != players.end() && sample->is_array()) {
      for (const nlohmann::json& p : *sample) {
        if (!p.is_object()) continue;
        auto name = p.find("name");
        if (name == p.end() || !name->is_string()) continue;
        std::string candidate = strip_format_codes(name->get_ref<const std::string&>());
        if (trim_white_space(candidate).empty()) continue;
        r.players.push_back(QueryPlayer{std::move(candidate), {}, {}});
      }
    }
  }

  // The description is a text, or an object whose own `text` is one; its further parts are not read.
  const std::string* description = nullptr;
  if (auto d = status.find("description"); d != status.end()) {
    if (d->is_string()) {
      description = &d->get_ref<const std::string&>();
    } else if (d->is_object()) {
      if (auto t = d->find("text"); t != d->end() && t->is_string())
        description = &t->get_ref<const std::string&>();
    }
  }
  if (description) {
    std::string name = strip_format_codes(*description);
    std::string_view trimmed = trim_white_space(name);
    if (!trimmed.empty()) r.server_name = std::string(trimmed);
  }
  // Complete when nobody is online, or when the sample lists at least as many names as are online.
  // A sample of 12 names with 50 online is incomplete, and so is an absent sample with 3 online.
  r.names_complete = r.online == 0 || (!r.players.empty() && r.players.size() >= r.online);
  return r;
}

}  // namespace vorn
