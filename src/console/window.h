#pragma once
// The detached console window of one server: its label, its page and its title.
#include <string>
#include <string_view>

namespace vorn {

inline constexpr int kConsoleWindowWidth = 960;
inline constexpr int kConsoleWindowHeight = 600;
inline constexpr int kConsoleWindowMinWidth = 520;
inline constexpr int kConsoleWindowMinHeight = 320;

// "console-" panel "-" identifier; both already checked with check_id.
std::string console_window_label(std::string_view panel_id, std::string_view identifier);
// "index.html?console=" panel "/" identifier.
std::string console_window_page(std::string_view panel_id, std::string_view identifier);
// The proposed title without control characters (U+0000 to U+001F, U+007F to U+009F), cut to 80
// characters (Unicode scalar values), followed by " — Console Vorn". `proposed` is UTF-8.
std::string console_window_title(std::string_view proposed);

}  // namespace vorn
