/*
 * Builds a French-to-English table from embedded JSON and translates texts with it. Each JSON key
 * is cut by parse_template into literal and placeholder pieces. Keys that have placeholders also
 * become patterns, sorted so the most literal text is tried first. translate_with looks for an
 * exact key first, then matches patterns through match_from's backtracking search. It fills the
 * English template with the captured parts and translates each of those in turn, up to kMaxDepth
 * levels.
 */
#include "i18n/i18n.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace vorn {

extern const unsigned char kEnglishTable[];
extern const std::size_t kEnglishTable_size;

namespace {

// Once depth reaches this, only exact entries apply, which bounds the recursion on captured parts.
constexpr unsigned kMaxDepth = 4;

// The digits between braces as a u64: at least one digit, an optional leading '+', nothing else, no
// overflow.
bool read_number(std::string_view s, std::uint64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

void push_text(std::vector<Piece>& pieces, std::string_view text) {
  if (!text.empty()) pieces.push_back(PieceText{std::string(text)});
}

// True at the end or where the byte is not a UTF-8 continuation byte (10xxxxxx), so a cut here
// never splits a character.
bool char_boundary(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Consumes leading literal pieces, then tries each length for the next placeholder and recurses on
// the rest, popping the capture when that fails.
bool match_from(const std::vector<Piece>& pieces, std::size_t at, std::string_view text,
                std::vector<Capture>& captures) {
  while (at < pieces.size()) {
    const auto* lit = std::get_if<PieceText>(&pieces[at]);
    if (!lit) break;
    if (!text.starts_with(lit->text)) return false;
    text.remove_prefix(lit->text.size());
    ++at;
  }
  // No placeholder is left, so the match holds only when the literals used up the whole text.
  if (at == pieces.size()) return text.empty();

  const std::uint64_t n = std::get<PiecePlaceholder>(pieces[at]).number;
  const PieceText* next = at + 1 < pieces.size() ? std::get_if<PieceText>(&pieces[at + 1]) : nullptr;
  // Shortest part first. When a literal follows, only the places where it occurs can match, so jump
  // between them; otherwise step one whole character at a time.
  std::size_t len = 0;
  while (len <= text.size()) {
    if (next) {
      // For "{0} de {1}" on "a de b de c", {0} takes "a"; the last {1}, with no literal after it,
      // grows until it takes "b de c".
      len = text.find(next->text, len);
      if (len == std::string_view::npos) return false;
    }
    if (char_boundary(text, len)) {
      captures.emplace_back(n, text.substr(0, len));
      if (match_from(pieces, at + 1, text.substr(len), captures)) return true;
      captures.pop_back();
    }
    ++len;
    while (len < text.size() && !char_boundary(text, len)) ++len;
  }
  return false;
}

}  // namespace

std::vector<Piece> parse_template(std::string_view text) {
  std::vector<Piece> pieces;
  while (!text.empty()) {
    std::size_t open = text.find('{');
    if (open == std::string_view::npos) {
      push_text(pieces, text);
      break;
    }
    std::size_t close = text.find('}', open + 1);
    std::uint64_t n = 0;
    // "{}", "{x}" or an unclosed brace fails here, so the brace alone becomes literal and scanning
    // resumes after it; "{0} x {a}" gives {0}, " x {" and "a}", and adjacent literals are not
    // merged.
    if (close != std::string_view::npos && read_number(text.substr(open + 1, close - open - 1), n)) {
      push_text(pieces, text.substr(0, open));
      pieces.emplace_back(PiecePlaceholder{n});
      text.remove_prefix(close + 1);
    } else {
      push_text(pieces, text.substr(0, open + 1));
      text.remove_prefix(open + 1);
    }
  }
  return pieces;
}

bool match_pattern(const std::vector<Piece>& pieces, std::string_view text, std::vector<Capture>& captures) {
  return match_from(pieces, 0, text, captures);
}

TranslationTable build_translations(std::string_view json_text) {
  TranslationTable table;
  // Parsed without exceptions; a non-object, or any value that is not a string, leaves the whole
  // table empty.
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return table;
  for (auto& [k, v] : doc.items())
    if (!v.is_string()) return table;
  for (auto& [k, v] : doc.items()) {
    std::vector<Piece> pieces = parse_template(k);
    const std::string& english = v.get_ref<const std::string&>();
    // Index 1 is PiecePlaceholder; every key is also kept as an exact entry.
    if (std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.index() == 1; })) {
      std::size_t lit = 0;
      for (auto& p : pieces)
        if (auto* t = std::get_if<PieceText>(&p)) lit += t->text.size();
      table.patterns.push_back(TranslationPattern{std::move(pieces), english, lit});
    }
    table.exact.emplace(k, english);
  }
  // Most literal text comes first so the more specific pattern wins; equal lengths are ordered by
  // English text.
  std::stable_sort(table.patterns.begin(), table.patterns.end(),
                   [](const TranslationPattern& a, const TranslationPattern& b) {
                     if (a.literal_length != b.literal_length) return a.literal_length > b.literal_length;
                     return a.english < b.english;
                   });
  return table;
}

std::string_view english_table_text() {
  return std::string_view(reinterpret_cast<const char*>(kEnglishTable), kEnglishTable_size);
}

const TranslationTable& load_translations() {
  // A function-local static: when several threads need the table first at once, one builds it and the
  // others wait for it.
  static const TranslationTable table = build_translations(english_table_text());
  return table;
}

std::string translate_with(const TranslationTable& table, std::string_view text, unsigned depth) {
  if (auto it = table.exact.find(text); it != table.exact.end()) return it->second;
  if (depth < kMaxDepth && !text.empty()) {
    std::vector<Capture> captures;
    for (const TranslationPattern& p : table.patterns) {
      captures.clear();
      if (!match_pattern(p.pieces, text, captures)) continue;
      std::string out;
      for (const Piece& piece : parse_template(p.english)) {
        if (auto* t = std::get_if<PieceText>(&piece)) {
          out += t->text;
          continue;
        }
        const std::uint64_t k = std::get<PiecePlaceholder>(piece).number;
        // A number used twice in the French key takes its first capture; one absent from the key
        // stays as "{k}".
        auto c =
            std::find_if(captures.begin(), captures.end(), [k](const Capture& c) { return c.first == k; });
        if (c != captures.end())
          out += translate_with(table, c->second, depth + 1);
        else
          out += "{" + std::to_string(k) + "}";
      }
      return out;
    }
  }
  // Nothing matched, so the text comes back as given.
  return std::string(text);
}

std::string translate(std::string_view text, unsigned depth) {
  return translate_with(load_translations(), text, depth);
}

}  // namespace vorn
