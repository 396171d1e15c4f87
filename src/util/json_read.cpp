/*
 * A strict, pull-style JSON reader that decodes text straight into the caller's structures without
 * building a tree. JsonIn holds the text, a byte position and a nesting depth. Callers peek at the
 * next token and pick a typed reader; they walk containers with open_seq/next_element or
 * open_map/next_key/colon, and skip values they do not handle. Every fault is thrown from fail()
 * as a JsonFault, optionally tagged with line and column. run_read turns it into a failed Result
 * after checking that only whitespace follows the value. read_struct reads a record given either
 * as an object or as an array of its fields in order.
 */
#include "util/json_read.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/text.h"

namespace vorn {

namespace {

// Thrown by every fault in this reader and caught in run_read, which turns its message into a
// failed Result.
struct JsonFault {
  std::string message;
};

// Nesting deeper than this is refused, so that hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 127;

// Quotes a string for an error message; the replace handler substitutes invalid UTF-8 instead of
// throwing, so building a message cannot itself fail.
std::string quote_json(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as UTF-8, e.g. U+00E9 gives 0xC3 0xA9. Callers pass at most U+10FFFF:
// hex4 gives at most 0xFFFF, and a surrogate pair at most 0x10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Shortest round-trip text of a double that always reads as a float: 1.0 formats as "1" and gets
// ".0" appended, while 1e300 keeps its exponent.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

JsonIn::JsonIn(std::string_view text, bool with_positions) : text_(text), positions_(with_positions) {}

// Without positions the message stands alone; with them it ends in "at line L column C".
void JsonIn::fail(std::string_view message) const {
  if (!positions_) throw JsonFault{std::string(message)};
  // The position is that of the byte the reader was looking at (the last one at the end of the text).
  std::size_t upto = std::min(text_.size(), pos_ + 1);
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < upto; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  throw JsonFault{fmt::format("{} at line {} column {}", message, line, column)};
}

void JsonIn::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Classifies the next value by its first byte only and consumes nothing but whitespace. literal,
// number and parse_string then check the rest.
JsonIn::Token JsonIn::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return Token::End;
  switch (text_[pos_]) {
    case 'n':
      return Token::Null;
    case 't':
      return Token::True;
    case 'f':
      return Token::False;
    case '"':
      return Token::String;
    case '[':
      return Token::Seq;
    case '{':
      return Token::Map;
    case '-':
      return Token::Number;
    default:
      return is_digit(text_[pos_]) ? Token::Number : Token::Other;
  }
}

// `rest` is the literal without its first letter. Text cut short inside it ("nul") reports EOF
// rather than a wrong letter.
void JsonIn::literal(std::string_view rest) {
  ++pos_;  // the first letter, already seen
  for (char c : rest) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_] != c) fail("expected ident");
    ++pos_;
  }
}

// Scans the JSON number grammar: optional minus, then either a single 0 or digits not starting
// with 0 ("01" fails), an optional fraction and an optional exponent, each needing at least one
// digit. With check_range false, used by skip, only the syntax is checked and the value is left
// unset.
JsonIn::Number JsonIn::number(bool check_range) {
  std::size_t start = pos_;
  auto eof_or = [&](std::string_view message) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    fail(message);
  };
  bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) eof_or("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) fail("invalid number");
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) eof_or("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) eof_or("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  Number n{Number::Float};
  if (!check_range) return n;
  // The integer digits without sign; only used when there is no fraction or exponent, so it covers
  // the whole number.
  std::string_view digits = text_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
  if (!is_float) {
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (ec == std::errc()) {
      if (!negative) return Number{Number::Unsigned, u};
      // Negatives fit down to -2^63. The unsigned subtraction wraps and the conversion reads it
      // back: "-5" gives u = 5, 0 - u = 2^64 - 5, which converts to -5.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return Number{Number::Negative, 0, static_cast<std::int64_t>(0 - u)};
    }
    // Too large for a 64-bit integer: read as a float, like any other number.
  }
  std::string_view all = text_.substr(start, pos_ - start);
  double d = 0;
  auto [p, ec] = std::from_chars(all.data(), all.data() + all.size(), d);
  // "1e400" fails as out of range, while "1e-400" reads as 0 (or -0.0 when negative). A number
  // without a negative exponent that is out of range counts as overflow.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; only overflow is a fault.
    auto e = all.find_first_of("eE");
    if (e == std::string_view::npos || all[e + 1] != '-') fail("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  n.d = d;
  return n;
}

// Copies runs of plain bytes in one go and handles each escape apart. Runs stop only at ASCII
// bytes, so a multibyte UTF-8 sequence is never split when a run is validated.
std::string JsonIn::parse_string() {
  ++pos_;  // the opening quote
  std::string out;
  for (;;) {
    std::size_t run = pos_;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    std::string_view raw = text_.substr(run, pos_ - run);
    if (!valid_utf8(raw)) fail("invalid unicode code point");
    out.append(raw);
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex4 = [&]() -> char32_t {
          char32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) fail("EOF while parsing a string");
            int h = hex_value(text_[pos_]);
            if (h < 0) fail("invalid escape");
            v = v * 16 + static_cast<char32_t>(h);
            ++pos_;
          }
          return v;
        };
        // Faults inside an escape point at its last byte read.
        auto bad_escape = [&](std::string_view message) {
          --pos_;
          fail(message);
        };
        char32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) bad_escape("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            fail("unexpected end of hex escape");
          pos_ += 2;
          char32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) bad_escape("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        --pos_;
        fail("invalid escape");
    }
  }
}

// Consumes a scalar to name it in a type error, e.g. "integer `-3`" or "string \"x\"". A sequence
// or map is only named, and its bracket is left unread.
std::string JsonIn::describe_scalar() {
  switch (peek()) {
    case Token::Null:
      literal("ull");
      return "null";
    case Token::True:
      literal("rue");
      return "boolean `true`";
    case Token::False:
      literal("alse");
      return "boolean `false`";
    case Token::String:
      return "string " + quote_json(parse_string());
    case Token::Number: {
      Number n = number(true);
      if (n.kind == Number::Unsigned) return fmt::format("integer `{}`", n.u);
      if (n.kind == Number::Negative) return fmt::format("integer `{}`", n.i);
      return fmt::format("floating point `{}`", float_text(n.d));
    }
    case Token::Seq:
      return "sequence";
    case Token::Map:
      return "map";
    case Token::End:
      fail("EOF while parsing a value");
    case Token::Other:
      break;
  }
  fail("expected value");
}

void JsonIn::invalid_type(std::string_view expected) {
  std::string what = describe_scalar();
  fail(fmt::format("invalid type: {}, expected {}", what, expected));
}

bool JsonIn::boolean() {
  Token t = peek();
  if (t == Token::True) {
    literal("rue");
    return true;
  }
  if (t == Token::False) {
    literal("alse");
    return false;
  }
  invalid_type("a boolean");
}

std::string JsonIn::string() {
  if (peek() != Token::String) invalid_type("a string");
  return parse_string();
}

std::optional<std::string> JsonIn::opt_string() {
  if (take_null()) return std::nullopt;
  return string();
}

bool JsonIn::take_null() {
  if (peek() != Token::Null) return false;
  literal("ull");
  return true;
}

// Integers above `max` are invalid values (300 against a max of 255). A negative integer is also
// an invalid value, while any float, even "1.0", is an invalid type.
std::uint64_t JsonIn::unsigned_int(std::uint64_t max, std::string_view expected) {
  if (peek() != Token::Number) invalid_type(expected);
  Number n = number(true);
  if (n.kind == Number::Unsigned && n.u <= max) return n.u;
  if (n.kind == Number::Unsigned)
    fail(fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
  if (n.kind == Number::Negative)
    fail(fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
  fail(fmt::format("invalid type: floating point `{}`, expected {}", float_text(n.d), expected));
}

// Accepts -2^63 through 2^63-1; a larger unsigned integer is an invalid value, and a float is an
// invalid type.
std::int64_t JsonIn::signed_int(std::string_view expected) {
  if (peek() != Token::Number) invalid_type(expected);
  Number n = number(true);
  if (n.kind == Number::Negative) return n.i;
  if (n.kind == Number::Unsigned &&
      n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(n.u);
  if (n.kind == Number::Unsigned)
    fail(fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
  fail(fmt::format("invalid type: floating point `{}`, expected {}", float_text(n.d), expected));
}

// Accepts integers as well; integers above 2^53 may round when converted.
double JsonIn::real(std::string_view expected) {
  if (peek() != Token::Number) invalid_type(expected);
  Number n = number(true);
  if (n.kind == Number::Unsigned) return static_cast<double>(n.u);
  if (n.kind == Number::Negative) return static_cast<double>(n.i);
  return n.d;
}

// The byte offset where the next value starts, past any whitespace.
std::size_t JsonIn::offset() {
  skip_ws();
  return pos_;
}

// Answers the index of the matching name in `variants`. An unknown name lists them all, e.g.
// "expected one of `a`, `b`".
std::size_t JsonIn::variant(std::string_view name, std::initializer_list<std::string_view> variants) {
  if (peek() != Token::String) invalid_type(fmt::format("enum {}", name));
  std::string s = parse_string();
  std::size_t i = 0;
  for (auto v : variants) {
    if (v == s) return i;
    ++i;
  }
  std::string list;
  for (auto v : variants) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", v);
  fail(fmt::format("unknown variant `{}`, expected one of {}", s, list));
}

// depth_ counts open sequences and maps and drops again as each closing bracket is read. The 128th
// nested opening fails.
void JsonIn::enter() {
  if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

void JsonIn::open_seq(std::string_view expected) {
  if (peek() != Token::Seq) invalid_type(expected);
  enter();
  ++pos_;
}

// `first` is owned by the caller and starts true. Answers false once the closing ']' is consumed;
// after the first element each further one must follow a comma, so "[1,]" and "[1 2]" fail.
bool JsonIn::next_element(bool& first) {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing a list");
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') fail("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') fail("trailing comma");
  }
  first = false;
  return true;
}

// Closes an array read as a record once its fields are read. More elements than fields fail as
// trailing characters, and a comma before ']' as a trailing comma.
void JsonIn::close_seq_record() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing a list");
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return;
  }
  if (text_[pos_] == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') fail("trailing comma");
  }
  fail("trailing characters");
}

void JsonIn::open_map(std::string_view expected) {
  if (peek() != Token::Map) invalid_type(expected);
  enter();
  ++pos_;
}

// Answers false after consuming '}'. Otherwise it leaves the key in `key` and stops before the
// colon, which the caller reads with colon().
bool JsonIn::next_key(bool& first, std::string& key) {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') fail("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] == '}') fail("trailing comma");
  }
  first = false;
  if (text_[pos_] != '"') fail("key must be a string");
  key = parse_string();
  return true;
}

void JsonIn::colon() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  if (text_[pos_] != ':') fail("expected `:`");
  ++pos_;
}

// Consumes one value of any kind without range checks, so an unknown field holding a huge number
// does not fail. Nesting still counts toward kMaxDepth.
void JsonIn::skip() {
  switch (peek()) {
    case Token::Null:
      literal("ull");
      return;
    case Token::True:
      literal("rue");
      return;
    case Token::False:
      literal("alse");
      return;
    case Token::Number:
      number(false);
      return;
    case Token::String:
      parse_string();
      return;
    case Token::Seq: {
      open_seq("a sequence");
      bool first = true;
      while (next_element(first)) skip();
      return;
    }
    case Token::Map: {
      open_map("a map");
      bool first = true;
      std::string key;
      while (next_key(first, key)) {
        colon();
        skip();
      }
      return;
    }
    case Token::End:
      fail("EOF while parsing a value");
    case Token::Other:
      fail("expected value");
  }
}

// Called after the top-level value: only whitespace may follow it.
void JsonIn::end() {
  skip_ws();
  if (pos_ < text_.size()) fail("trailing characters");
}

// In the object form, keys not in `fields` are skipped, a known key given twice fails, and
// required fields must all be seen. In the array form, fields are read in order.
void read_struct(JsonIn& in, std::string_view name, std::initializer_list<Field> fields) {
  JsonIn::Token t = in.peek();
  if (t == JsonIn::Token::Map) {
    in.open_map(name);
    // Fields seen are tracked as bits of a 32-bit mask.
    if (fields.size() > 32) std::abort();  // a programming error: records have few fields
    std::uint32_t seen = 0;
    bool first = true;
    std::string key;
    while (in.next_key(first, key)) {
      std::size_t i = 0;
      for (auto& f : fields) {
        if (f.name == key) break;
        ++i;
      }
      if (i == fields.size()) {
        in.colon();
        in.skip();
        continue;
      }
      // Bit i stands for the field at index i of `fields`.
      if (seen & (1u << i)) in.fail(fmt::format("duplicate field `{}`", key));
      seen |= 1u << i;
      in.colon();
      fields.begin()[i].read(in);
    }
    std::size_t i = 0;
    for (auto& f : fields) {
      if (f.required && !(seen & (1u << i))) in.fail(fmt::format("missing field `{}`", f.name));
      ++i;
    }
    return;
  }
  if (t == JsonIn::Token::Seq) {
    in.open_seq(name);
    bool first = true;
    std::size_t i = 0;
    for (auto& f : fields) {
      // A short array is accepted only when no required field remains. With fields {a required, b
      // optional}, "[1]" reads, while "[]" fails with "invalid length 0, expected struct X with 2
      // elements". next_element has already consumed ']' and lowered the depth, so no close
      // follows.
      if (!in.next_element(first)) {
        for (auto it = fields.begin() + i; it != fields.end(); ++it)
          if (it->required)
            in.fail(fmt::format("invalid length {}, expected struct {} with {} elements", i, name,
                                fields.size()));
        return;
      }
      f.read(in);
      ++i;
    }
    in.close_seq_record();
    return;
  }
  in.invalid_type(fmt::format("struct {}", name));
}

std::vector<std::string> read_strings(JsonIn& in) {
  std::vector<std::string> out;
  read_seq(in, [&] { out.push_back(in.string()); });
  return out;
}

namespace {

// Reads one value and requires the text to end after it; a fault anywhere becomes the failed
// Result.
Result<void> run_read(JsonIn& in, const FieldRead& read) {
  try {
    read(in);
    in.end();
  } catch (const JsonFault& f) {
    return fail(f.message);
  }
  return {};
}

}  // namespace

Result<void> read_json_text(std::string_view text, const FieldRead& read) {
  JsonIn in(text, true);
  return run_read(in, read);
}

// The text is generated here, so positions in it would point nowhere the user wrote; faults carry
// only their message.
Result<void> read_json_value(const nlohmann::json& value, const FieldRead& read) {
  // Arguments come parsed; their text form reads the same way, and descriptions leave out positions.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  JsonIn in(text, false);
  return run_read(in, read);
}

}  // namespace vorn
