/*
 * Exercises the JSON record reader by decoding a small Probe record from text and from nlohmann
 * values built in memory, and pins the exact error text of each fault. read_probe is the field
 * table handed to read_text_as and read_value_as, and message_of turns a result into "ok" or its
 * error so each case needs one expected string. Errors read from text end with a line and column,
 * while those from in-memory values carry no position. The last case covers the Unicode trimming,
 * character counting and UTF-8 checks of the text helpers.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "util/json_read.h"
#include "util/text.h"

using namespace vorn;

namespace {

// A record with one field of each kind the stored records use.
struct Probe {
  std::string id;
  bool on = false;
  std::vector<std::string> list;
  std::optional<std::uint16_t> port;
  std::size_t kind = 0;
};

// Each entry gives a key, whether it is required, and a callback that reads the value into p; only
// id is marked required. The same table reads the array form, where values are taken by position
// in the listed order, so ["x"] is enough but [] fails. Unknown keys in the object form are
// skipped, as the "extra" case shows.
Probe read_probe(JsonIn& in) {
  Probe p;
  read_struct(in, "Probe",
              {{"id", true, [&](JsonIn& j) { p.id = j.string(); }},
               {"on", false, [&](JsonIn& j) { p.on = j.boolean(); }},
               {"list", false, [&](JsonIn& j) { p.list = read_strings(j); }},
               {"port", false,
                [&](JsonIn& j) {
                  // take_null consumes a null and leaves port empty; otherwise unsigned_int
                  // refuses anything above 65535, negative numbers and floats, naming "u16" in the
                  // message, so 70000, -1 and 25565.0 all fail.
                  if (!j.take_null()) p.port = static_cast<std::uint16_t>(j.unsigned_int(65535, "u16"));
                }},
               {"kind", false, [&](JsonIn& j) {
                  // variant returns the index of the matched name, so "a" gives 0 and "b" gives 1;
                  // matching is case-sensitive, so "A" is an unknown variant.
                  p.kind = j.variant("Kind", {"a", "b"});
                }}});
  return p;
}

std::string message_of(std::string_view text) {
  auto r = read_text_as<Probe>(text, read_probe);
  return r ? "ok" : r.error();
}

// Positions are where the reader stood when it gave up, usually at or just past the offending
// value, so the empty text reports column 0 and a type error for 5 points at the following brace.
TEST(JsonRead, FaultsAreDescribedWithTheirPosition) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"id":"x"})", "ok"},
      {R"({"id":"x","extra":{"deep":[1,-2.5e3,{"z":null}],"s":"\u00e9"}})", "ok"},
      {R"(["x", true, ["a"], 80, "b"])", "ok"},
      {R"(["x"])", "ok"},
      {R"({"id":"x","port":null})", "ok"},
      {R"({"id":"x","port":65535})", "ok"},
      // Nothing but a value.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{\"id\":\"x\"}", "expected value at line 1 column 1"},
      {R"({"id":"x"} x)", "trailing characters at line 1 column 12"},
      {R"({"id":"x"}})", "trailing characters at line 1 column 11"},
      {R"("x")", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
      // Fields.
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"on":true})", "missing field `id` at line 1 column 11"},
      {"{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}", "duplicate field `id` at line 3 column 7"},
      {R"({"id":"x","on":null})", "invalid type: null, expected a boolean at line 1 column 20"},
      {R"({"id":"x","list":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 21"},
      {R"({"id":"x","list":[1]})", "invalid type: integer `1`, expected a string at line 1 column 20"},
      {R"({"id":"x","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {R"({"id":"x","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 20"},
      {R"({"id":"x","port":25565.0})",
       "invalid type: floating point `25565.0`, expected u16 at line 1 column 25"},
      {R"({"id":"x","port":1e3})", "invalid type: floating point `1000.0`, expected u16 at line 1 column 21"},
      {R"({"id":"x","port":1e999})", "number out of range at line 1 column 23"},
      {R"({"id":"x","kind":"A"})", "unknown variant `A`, expected one of `a`, `b` at line 1 column 21"},
      {R"({"id":"x","kind":null})", "invalid type: null, expected enum Kind at line 1 column 22"},
      // A record as an array of its values.
      {"[]", "invalid length 0, expected struct Probe with 5 elements at line 1 column 2"},
      {R"(["x", true, [], null, "a", 1])", "trailing characters at line 1 column 28"},
      {R"(["x", true, [], null, "a",])", "trailing comma at line 1 column 27"},
      // Syntax.
      {R"({"id":"x",})", "trailing comma at line 1 column 11"},
      {R"({"id" "x"})", "expected `:` at line 1 column 7"},
      {R"({"id":"x" "on":true})", "expected `,` or `}` at line 1 column 11"},
      {R"({id:"x"})", "key must be a string at line 1 column 2"},
      {R"({"id":"x","extra":[1,}})", "expected value at line 1 column 22"},
      {R"({"id":"x","extra":[1 2]})", "expected `,` or `]` at line 1 column 22"},
      {R"({"id":"x)", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"x")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":"a\qb"})", "invalid escape at line 1 column 10"},
      {R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {"{\"id\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {R"({"id":"x","on":tru})", "expected ident at line 1 column 19"},
      {R"({"id":"x","port":01})", "invalid number at line 1 column 19"},
      {R"({"id":"x","port":-})", "invalid number at line 1 column 19"},
      {"{\"id\":\"x\",\"extra\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 145"},
  };
  for (auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

// Escapes are decoded to UTF-8, with the surrogate pair joined into one character and \/ into a
// plain slash, and the keys are given out of the table's order to show that order does not matter
// in the object form.
TEST(JsonRead, ValuesComeBackDecoded) {
  auto r = read_text_as<Probe>(
      R"({"id":"\u00e9\ud83d\ude00\n\/","list":["a",""],"port":0,"kind":"b","on":true})", read_probe);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "é😀\n/");
  EXPECT_EQ(r->list, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(r->port, 0);
  // "b" is the second listed variant, hence index 1.
  EXPECT_EQ(r->kind, 1u);
  EXPECT_TRUE(r->on);
}

// Values built as nlohmann json have no source text, so field errors come back without the
// position suffix.
TEST(JsonRead, ArgumentValuesAreDescribedWithoutPosition) {
  using nlohmann::json;
  struct Case {
    json value;
    std::string message;
  } cases[] = {
      {json{{"id", "x"}, {"other", {1, 2}}}, "ok"},
      {json::array({"x", false}), "ok"},
      {json{{"id", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"on", true}}, "missing field `id`"},
      {json{{"id", "x"}, {"port", 2.0}}, "invalid type: floating point `2.0`, expected u16"},
      {json{{"id", "x"}, {"kind", "c"}}, "unknown variant `c`, expected one of `a`, `b`"},
      {json(nullptr), "invalid type: null, expected struct Probe"},
      {json::array(), "invalid length 0, expected struct Probe with 5 elements"},
  };
  for (auto& c : cases) {
    auto r = read_value_as<Probe>(c.value, read_probe);
    EXPECT_EQ(r ? "ok" : r.error(), c.message) << c.value.dump();
  }
}

// trim_white_space strips Unicode white space such as no-break space, ideographic space, line
// separator and NEL from both ends but keeps inner spaces. char_count counts code points, so two
// é, one emoji and "a" give 4.
TEST(Text, TrimsUnicodeWhiteSpaceAndCountsCharacters) {
  EXPECT_EQ(trim_white_space(" \t\n Prod \r"), "Prod");
  EXPECT_EQ(trim_white_space("\u00a0\u3000a b\u2028\u0085"), "a b");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("é"), "é");
  EXPECT_EQ(trim_white_space("\u200b"), "\u200b");  // zero-width space is not white space
  EXPECT_EQ(char_count("éé😀a"), 4u);
  EXPECT_TRUE(valid_utf8("é😀"));
  EXPECT_FALSE(valid_utf8("\xff"));
  EXPECT_FALSE(valid_utf8("\xc3"));
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(valid_utf8("\xc0\xaf"));      // overlong
}

}  // namespace
