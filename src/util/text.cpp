/*
 * Walks UTF-8 byte strings one sequence at a time. `sequence_length` classifies a lead byte,
 * `decode_at` turns a sequence already known to fit into a code point, and `is_white_space` tests
 * that code point against the White_Space set. `valid_utf8` and `utf8_lossy` add the narrower
 * second-byte ranges. `trim_white_space` and `has_white_space` stop at the first lead they cannot
 * use. `char_count` only counts bytes that are not continuation bytes.
 */
#include "util/text.h"

#include <cstdint>

namespace vorn {

namespace {

// Length of the sequence that starts with lead byte `b`, or 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char b) {
  // 0xC0 and 0xC1 give 0 because they could only start overlong two-byte forms, and a lead of 0xF5
  // or above could only encode values beyond U+10FFFF.
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Needs `len` bytes at `i` and does not check the continuation bits. For example, C3 A9 gives
// (0x03 << 6) | 0x29 = 0xE9.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
             (b(3) & 0x3F);
  }
}

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = sequence_length(b0);
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    // Only the second byte can reveal these faults, and `len` is at least 2 here, so `s[i + 1]`
    // exists.
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return false;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return false;  // surrogate
    if (b0 == 0xF0 && b1 < 0x90) return false;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return false;  // above U+10FFFF
    i += len;
  }
  return true;
}

std::string_view trim_white_space(std::string_view s) {
  // Leading: decode forwards.
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(s[start]));
    // A byte that cannot start a sequence, or a sequence cut off by the end, stops the trimming
    // and is kept.
    if (len == 0 || start + len > s.size() || !is_white_space(decode_at(s, start, len))) break;
    start += len;
  }
  // Trailing: step back over continuation bytes to each character's lead byte.
  std::size_t end = s.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    std::size_t len = sequence_length(static_cast<unsigned char>(s[lead]));
    // For example, 61 C2 A0: the lead found is C2 at 1, its length 2 matches the 2 bytes up to
    // `end`, and U+00A0 is white space, so `end` becomes 1. A stray continuation byte gives a
    // mismatch, and the trim stops there.
    if (len != end - lead || !is_white_space(decode_at(s, lead, len))) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t len = sequence_length(b0);
    if (len == 1) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // The second byte's range narrows for the leads that could start overlong forms, surrogates or values
    // above U+10FFFF; every later byte is a plain continuation byte.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    std::size_t k = 1;
    if (len != 0) {
      for (; k < len && i + k < bytes.size(); ++k) {
        auto b = static_cast<unsigned char>(bytes[i + k]);
        // The second byte is checked against the narrowed range, and the later bytes only for the
        // 10xxxxxx pattern; the loop also stops at the end of the input.
        if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
      }
    }
    if (len != 0 && k == len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // The lead and the continuation bytes that fitted it make one replaced part.
      out += kReplacement;
      // For example, E2 82 41 gives one U+FFFD for E2 82 and then copies 41. A lead with length 0
      // leaves `k` at 1, so exactly that byte is replaced.
      i += k;
    }
  }
  return out;
}

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = sequence_length(static_cast<unsigned char>(s[i]));
    // Bytes that cannot be decoded end the search with false.
    if (len == 0 || i + len > s.size()) return false;
    if (is_white_space(decode_at(s, i, len))) return true;
    i += len;
  }
  return false;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace vorn
