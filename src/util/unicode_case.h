#pragma once
// Unicode case conversion of UTF-8 text.
#include <string>
#include <string_view>

namespace vorn {

// `s` in lower case by the full Unicode mapping (one character may become several), independent of the
// user's locale.
std::string unicode_lower(std::string_view s);

}  // namespace vorn
