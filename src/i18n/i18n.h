#pragma once
// French-to-English translation of the native side's own texts (notifications, tray, window titles,
// webhook texts) through the table the page shares (ui/src/i18n/en.json). An exact entry wins; otherwise
// the first entry with numbered placeholders ("{0}") whose literal parts match, the captured parts being
// translated in turn, at most four levels deep. Callers translate only while english_ui() is set.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vorn {

// A piece of a template: literal text (never empty) or a placeholder number.
struct PieceText {
  std::string text;
  bool operator==(const PieceText&) const = default;
};
struct PiecePlaceholder {
  std::uint64_t number;
  bool operator==(const PiecePlaceholder&) const = default;
};
using Piece = std::variant<PieceText, PiecePlaceholder>;

// Cuts a template into pieces. "{n}" with n a decimal u64 (an optional leading '+') is a placeholder; any
// other brace stays literal text.
std::vector<Piece> parse_template(std::string_view text);

// One captured part: the placeholder's number and the text it took (a view into the matched text).
using Capture = std::pair<std::uint64_t, std::string_view>;

// Whether `pieces` match the whole `text`; each placeholder takes as few whole UTF-8 characters as the
// rest allows. On a match `captures` holds one part per placeholder, in piece order.
bool match_pattern(const std::vector<Piece>& pieces, std::string_view text, std::vector<Capture>& captures);

struct TranslationPattern {
  std::vector<Piece> pieces;  // the French name, cut once
  std::string english;        // cut again at each use
  std::size_t literal_length = 0;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct TranslationTable {
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> exact;
  std::vector<TranslationPattern> patterns;  // most literal text first
};

// Builds a table from the JSON text of one object of texts; a text that does not read gives an empty
// table.
TranslationTable build_translations(std::string_view json_text);
// The JSON text of the embedded table.
std::string_view english_table_text();
// The embedded table, built on first use (once, whichever threads ask first).
const TranslationTable& load_translations();

// Translates one text with the embedded table; every caller passes depth 0.
std::string translate(std::string_view text, unsigned depth = 0);
// The same with a given table (tests).
std::string translate_with(const TranslationTable& table, std::string_view text, unsigned depth = 0);

}  // namespace vorn
