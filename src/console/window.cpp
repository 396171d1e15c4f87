/*
 * Builds the label, page address and title of a server's console window. The title walks the UTF-8
 * text by lead bytes, drops C0 and C1 controls and DEL, and keeps at most 80 characters before the
 * suffix.
 */
#include "console/window.h"

#include <algorithm>

namespace vorn {

std::string console_window_label(std::string_view panel_id, std::string_view identifier) {
  return "console-" + std::string(panel_id) + "-" + std::string(identifier);
}

std::string console_window_page(std::string_view panel_id, std::string_view identifier) {
  return "index.html?console=" + std::string(panel_id) + "/" + std::string(identifier);
}

std::string console_window_title(std::string_view proposed) {
  std::string title;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < proposed.size() && kept < 80;) {
    auto lead = static_cast<unsigned char>(proposed[i]);
    // Length comes from the lead byte alone: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A stray
    // continuation byte (0x80–0xBF) is taken as a 2-byte lead.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut short at the end is clipped to the bytes left, so substr never reads past the
    // input.
    len = std::min(len, proposed.size() - i);
    std::string_view ch = proposed.substr(i, len);
    i += len;
    // C0 controls and DEL in one byte; the C1 controls U+0080 to U+009F are C2 80 to C2 9F
    bool control = lead <= 0x1F || lead == 0x7F ||
                   (lead == 0xC2 && len == 2 && static_cast<unsigned char>(ch[1]) <= 0x9F);
    // Dropped controls do not count toward the 80.
    if (control) continue;
    title += ch;
    ++kept;
  }
  return title + " \u2014 Console Vorn";
}

}  // namespace vorn
