#pragma once
// Small text helpers over UTF-8: validity, lossy decoding, trimming of Unicode white space, counting
// characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s);

// `s` without the characters of the Unicode White_Space property at both ends. `s` must be valid UTF-8.
std::string_view trim_white_space(std::string_view s);

// True when `s` holds a character of the Unicode White_Space property anywhere. `s` must be valid UTF-8.
bool has_white_space(std::string_view s);

// The number of characters (Unicode scalar values) of valid UTF-8 `s`.
std::size_t char_count(std::string_view s);

// The longest start of `s` of at most `max_bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// `bytes` as valid UTF-8: every maximal ill-formed part becomes one U+FFFD, the rest is copied.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vorn
