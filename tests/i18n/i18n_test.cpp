/*
 * Tests the French-to-English translation layer from the embedded table through to translate.
 * First they check the table's layout and counts. Then they check how a template splits into
 * literal text and {n} placeholder pieces, and how a parsed pattern matches a text, capturing what
 * each placeholder covered. Last, they check how translate tries an exact entry first, then
 * patterns whose captures are translated in turn, down to a nesting depth the worked examples
 * probe. The helpers above the tests build expected piece lists and collect the {digits} tokens of
 * a string.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <set>

#include "i18n/i18n.h"

using namespace vorn;

namespace {

// Turns a brace list into the vector match_pattern takes, so a test can write its pieces inline.
std::vector<Piece> pieces(std::initializer_list<Piece> p) {
  return p;
}
// lit and ph build the two piece kinds for expected lists; ph's argument is the placeholder index
// as parse_template would read it.
Piece lit(const char* s) {
  return PieceText{s};
}
Piece ph(std::uint64_t n) {
  return PiecePlaceholder{n};
}

// Collects the distinct {digits} tokens. A set ignores order and counts a repeated token once. The
// pattern has no sign, so a "{+3}" that parse_template accepts is not seen here.
std::set<std::string> placeholders_of(const std::string& s) {
  std::set<std::string> out;
  // Static, so the regex is built once and reused by every call.
  static const std::regex re(R"(\{\d+\})");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

// Checks that every row maps a French string to an English string, that keys strictly increase,
// and that both sides name the same placeholders. The by-count tally is then tied to the size of
// the loaded pattern list.
TEST(EnglishTable, RowsInCodePointOrderWithMatchingPlaceholders) {
  std::string_view text = english_table_text();
  // ordered_json keeps members in the order of the text; plain json would sort them, and the order
  // check below would then pass on any file.
  auto doc = nlohmann::ordered_json::parse(text);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.size(), 1219u);

  // One member per line, two-space indentation, names in code-point order (byte order of UTF-8).
  std::string prev;
  bool first = true;
  std::map<std::size_t, int> by_count;
  for (auto& [fr, en] : doc.items()) {
    ASSERT_TRUE(en.is_string()) << fr;
    if (!first) {
      // std::string compares chars as unsigned char, so for UTF-8 this is code-point order. Strict
      // less-than also fails on a repeated key.
      EXPECT_LT(prev, fr) << "order at " << fr;
    }
    first = false;
    prev = fr;
    auto want = placeholders_of(fr);
    auto got = placeholders_of(en.get<std::string>());
    // The one row whose English keeps only {0}. The MatchPattern cases show its {1} captures a
    // French plural ending, for example "s" in "3 connectés".
    if (fr == "{0} connecté{1}")
      EXPECT_EQ(got, std::set<std::string>{"{0}"});
    else
      EXPECT_EQ(got, want) << fr;
    // Rows without placeholders are not tallied, so the map holds only pattern rows keyed by their
    // placeholder count.
    if (!want.empty()) ++by_count[want.size()];
  }
  // 158 + 38 + 5 + 1 = 202 rows with placeholders, the same number as patterns below. Each such
  // row becomes a pattern, while all 1219 rows stay exact entries.
  EXPECT_EQ(by_count, (std::map<std::size_t, int>{{1, 158}, {2, 38}, {3, 5}, {4, 1}}));
  EXPECT_EQ(load_translations().exact.size(), 1219u);
  EXPECT_EQ(load_translations().patterns.size(), 202u);

  // Counts newline bytes: "{", 1219 rows and "}" each end with one, so a trailing newline after
  // "}" is part of the expected 1221.
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 1219u + 2);  // "{", the rows, "}"
  EXPECT_TRUE(text.starts_with("{\n  \""));
}

// Embedded "\n" must match as literal text and come back in the English at the same place.
TEST(EnglishTable, LineBreaksSurviveInBothLanguages) {
  EXPECT_EQ(translate("\n{0} arrêt(s) inattendu(s)"), "\n{0} unexpected stop(s)");
  EXPECT_EQ(translate("Exécuter « {0} » ?\n\n{1}"), "Run “{0}”?\n\n{1}");
  EXPECT_EQ(translate("say Sauvegarde en cours…\nsave-all"), "say Saving…\nsave-all");
}

// A placeholder is "{", an optional "+", decimal digits that fit in 64 bits, then "}".
// 18446744073709551615 is the largest such value; one more fails and stays text. Other cases:
// "{{0}}" keeps the first "{" as text and parses the inner "{0}". A rejected "{" that starts a run
// becomes a text piece of its own, while a trailing unclosed "{" stays inside the text before it.
// Empty input gives no pieces.
TEST(ParseTemplate, BracesThatAreNotPlaceholdersStayText) {
  struct Case {
    const char* text;
    std::vector<Piece> want;
  } cases[] = {
      {"", {}},
      {"plain", {lit("plain")}},
      {"{0}", {ph(0)}},
      {"a {0} b {12}", {lit("a "), ph(0), lit(" b "), ph(12)}},
      {"{{0}}", {lit("{"), ph(0), lit("}")}},
      {"{+3}", {ph(3)}},
      {"{-1}", {lit("{"), lit("-1}")}},
      {"{}", {lit("{"), lit("}")}},
      {"{+}", {lit("{"), lit("+}")}},
      {"{ 1}", {lit("{"), lit(" 1}")}},
      {"{a}{1}", {lit("{"), lit("a}"), ph(1)}},
      {"x{", {lit("x{")}},
      {"{18446744073709551615}", {ph(18446744073709551615ull)}},
      {"{18446744073709551616}", {lit("{"), lit("18446744073709551616}")}},
      {"{0}{1}", {ph(0), ph(1)}},
  };
  for (auto& c : cases) EXPECT_EQ(parse_template(c.text), c.want) << c.text;
}

// Placeholders are lazy: each takes the shortest span that still lets the rest of the pattern
// match, and the match must use the whole text. In "{0} · {1}" on "un · deux · trois", {0} stops
// at the first " · " and {1} takes the rest. In "{0}:{1}{2}" the adjacent {1} takes "" and {2}
// takes "1:2". Empty captures are allowed ("Attendre " gives {0} = ""), but literals must match
// exactly, with case and with no trailing text.
TEST(MatchPattern, PlaceholdersTakeAsLittleAsTheRestAllows) {
  struct Case {
    const char* name;
    const char* text;
    bool match;
    std::vector<Capture> captures;
  } cases[] = {
      {"{0} · {1}", "un · deux · trois", true, {{0, "un"}, {1, "deux · trois"}}},
      {"Interrogé sur {0}:{1}{2}", "Interrogé sur h:1:2", true, {{0, "h"}, {1, ""}, {2, "1:2"}}},
      {"{0} connecté{1}", "3 connectés", true, {{0, "3"}, {1, "s"}}},
      {"Attendre {0}", "Attendre ", true, {{0, ""}}},
      {"Attendre {0}", "Attendre", false, {}},
      {"Attendre {0}", "attendre 5 s", false, {}},
      {"« {0} » : {1}", "« a » : « b » : c", true, {{0, "a"}, {1, "« b » : c"}}},
      {"{0}é{1}", "éé", true, {{0, ""}, {1, "é"}}},
      {"plain", "plain", true, {}},
      {"plain", "plain ", false, {}},
  };
  for (auto& c : cases) {
    std::vector<Capture> got;
    // The captures are compared only for expected matches, since a failed match leaves got with
    // nothing the test defines.
    EXPECT_EQ(match_pattern(parse_template(c.name), c.text, got), c.match) << c.name << " / " << c.text;
    if (c.match) {
      EXPECT_EQ(got, c.captures) << c.name << " / " << c.text;
    }
  }
}

TEST(MatchPattern, CapturesWholeCharacters) {
  // Adjacent placeholders split "éa" only between characters, never inside the two bytes of "é".
  std::vector<Capture> got;
  // {0} takes "" first. {1} then cannot stay empty, because "a" would have to match at "é", so it
  // grows by one whole character of two bytes and the literal "a" matches.
  ASSERT_TRUE(match_pattern(pieces({ph(0), ph(1), lit("a")}), "éa", got));
  EXPECT_EQ(got, (std::vector<Capture>{{0, ""}, {1, "é"}}));
  // A literal found in the middle of a character is no match.
  got.clear();
  // The literal equals the trailing byte of the two-byte "é". {0} may only end on a character
  // boundary, so it cannot stop after the first byte.
  EXPECT_FALSE(match_pattern(pieces({ph(0), lit("\xA9")}), "\xC3\xA9", got));
}

// Nests inner in layers of the « nomI » : prefix. The loop counts down, so nom1 is added last and
// ends up outermost: wrap(2, "X") is "« nom1 » : « nom2 » : X".
std::string wrap(int times, const std::string& inner) {
  std::string s = inner;
  for (int i = times; i >= 1; --i) s = "« nom" + std::to_string(i) + " » : " + s;
  return s;
}

// Depth 0 is the top call. In wrap(4) the four layers use depths 0 to 3 and the exact entry is
// found at depth 4. In wrap(5) the fifth layer falls at depth 4, where no pattern is tried, so it
// stays in French. A trailing space, unknown text or empty text comes back unchanged.
TEST(Translate, WorkedExamples) {
  std::string wrapped4 = "“nom1”: “nom2”: “nom3”: “nom4”: Action failed";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Action impossible", "Action failed"},
      {"Connexion impossible : délai dépassé", "Cannot connect: timed out"},
      {"Connexion impossible : {0}", "Cannot connect: {0}"},
      {wrap(4, "Action impossible"), wrapped4},
      {wrap(5, "Action impossible"), "“nom1”: “nom2”: “nom3”: “nom4”: « nom5 » : Action impossible"},
      {"Supprimer le dossier « Survie » ? Les serveurs ne sont pas supprimés, ils repassent sans dossier.",
       "Delete the “Survie” folder? Servers are not deleted, they go back to no folder."},
      {"Supprimer Survie", "Delete Survie"},
      {"", ""},
      {"Action impossible ", "Action impossible "},
      {"un · deux · trois", "un · deux · trois"},
      {"en ligne · hors ligne · Échec", "online · offline · Failed"},
      {"3 connectés", "3 online"},
      {"Interrogé sur mc.example.org:25565 · à l'instant", "Queried on mc.example.org:25565 · just now"},
      {"Les notifications fonctionnent.", "Notifications work."},
      {"Vorn", "Vorn"},
      {"Vorn — 3 en ligne · 1 hors ligne", "Vorn — 3 online · 1 offline"},
      {"⚠ Survie s'est arrêté", "⚠ Survie has stopped"},
      {"étape 2 : délai dépassé", "step 2: timed out"},
  };
  for (auto& c : cases) EXPECT_EQ(translate(c.text, 0), c.want) << c.text;
}

TEST(Translate, PatternOrderAndMissingPlaceholders) {
  // Equal literal length: the smaller English template is tried first. An English template naming a
  // placeholder that the French lacks shows it as written.
  auto t = build_translations(R"({
  "a{0}": "second {0}",
  "{0}b": "first {0}",
  "x{0}": "{0} and {1}",
  "mot": "word"
})");
  ASSERT_EQ(t.patterns.size(), 3u);
  // "a{0}" and "{0}b" both have one literal byte, and "first {0}" sorts before "second {0}", so
  // "{0}b" is tried first and captures "amot". That capture is translated at the next depth:
  // "a{0}" captures "mot", which is an exact entry. The result is "first second word".
  EXPECT_EQ(translate_with(t, "amotb"), "first second word");
  EXPECT_EQ(translate_with(t, "amot"), "second word");
  // The English names {1} but the French has no {1}, so "{1}" is written out as is.
  EXPECT_EQ(translate_with(t, "xmot"), "word and {1}");
  // Deeper levels than the first still look up exact entries.
  EXPECT_EQ(translate_with(t, "mot", 9), "word");
  // At depth 4 patterns are skipped and "amot" has no exact entry, so it comes back unchanged.
  EXPECT_EQ(translate_with(t, "amot", 4), "amot");
}

TEST(Translate, UnreadableTableTranslatesNothing) {
  // Each input fails in a different way: empty text, a non-object, a non-string value, trailing
  // non-space text, an unclosed object, and a null value. Any of them leaves both lists empty, and
  // translate then returns its input.
  for (const char* bad : {"", "[]", "{\"a\": 1}", "{\"a\": \"b\"} x", "{\"a\": \"b\"", "{\"a\": null}"}) {
    auto t = build_translations(bad);
    EXPECT_TRUE(t.exact.empty()) << bad;
    EXPECT_TRUE(t.patterns.empty()) << bad;
    EXPECT_EQ(translate_with(t, "a"), "a") << bad;
  }
  // Trailing whitespace after the object is accepted, unlike other trailing text.
  EXPECT_EQ(build_translations("{\"a\": \"b\"} \t\r\n").exact.size(), 1u);
}

}  // namespace
