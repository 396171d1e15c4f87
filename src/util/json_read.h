#pragma once
// Strict readers of stored records. A `JsonIn` walks JSON text token by token, so that a reader can refuse
// what a tree would hide (a key given twice), and describes a fault as the program's other JSON messages
// do, with the line and column where it was found:
//   "missing field `name` at line 4 column 3", "duplicate field `id` at line 3 column 9",
//   "invalid type: integer `5`, expected a string at line 1 column 9", "trailing characters at line 2 column
//   1".
//
// A record reader is a function of `JsonIn&` built from the helpers below:
//   Folder read_folder(JsonIn& in) {
//     Folder f;
//     read_struct(in, "Folder", {{"id", true, [&](JsonIn& j) { f.id = j.string(); }}, ...});
//     return f;
//   }
// and is run by read_json_text (a file's text) or read_json_value (a command argument, already parsed;
// its descriptions carry no position).
//
// A fault unwinds the read with an exception of this reader's own, which never leaves read_json_text and
// read_json_value: record readers neither throw nor catch it.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vorn {

// How a float is shown in a fault description: always with a decimal point ("5.0", "1.5").
std::string float_text(double d);

class JsonIn {
 public:
  enum class Token { Null, True, False, Number, String, Seq, Map, End, Other };

  JsonIn(std::string_view text, bool with_positions);

  // The kind of the next value, after white space.
  Token peek();

  // Scalars. Any other value is a fault "invalid type: {what it is}, expected {expected}".
  bool boolean();
  std::string string();
  // null or a string.
  std::optional<std::string> opt_string();
  // An integer of 0..max written without fraction or exponent; `expected` names the type ("u16").
  std::uint64_t unsigned_int(std::uint64_t max, std::string_view expected);
  // An integer that fits 64 bits with its sign, written without fraction or exponent.
  std::int64_t signed_int(std::string_view expected);
  // Any number, as a double; `expected` names the type ("f64").
  double real(std::string_view expected);
  // One of `variants` (exact strings); answers its index. `name` is the type's name ("Theme").
  std::size_t variant(std::string_view name, std::initializer_list<std::string_view> variants);
  // Consumes a null when one comes next.
  bool take_null();

  // Sequences: open_seq consumes '[' or fails with `expected`; next_element answers whether another element
  // follows (consuming ']' at the end). `first` starts true and belongs to the caller's loop.
  void open_seq(std::string_view expected);
  bool next_element(bool& first);
  // Maps: open_map consumes '{'; next_key reads the next key (consuming '}' at the end) and leaves the
  // cursor just after it; colon() then consumes the ':' before the value.
  void open_map(std::string_view expected);
  bool next_key(bool& first, std::string& key);
  void colon();
  // The end of a record given as an array: ']' must follow its last field.
  void close_seq_record();

  // Skips one well-formed value of any kind.
  void skip();
  // Nothing but white space may follow.
  void end();
  // Where the cursor stands, in bytes from the start of the text, after any white space.
  std::size_t offset();
  // Puts the cursor back on an offset that offset() gave, at the same nesting: a tagged record reads its
  // tag first and then returns to the values that came before it.
  void seek(std::size_t offset) { pos_ = offset; }

  // Ends the read with `message`, to which the position is added.
  [[noreturn]] void fail(std::string_view message) const;
  // "invalid type: ..., expected {expected}" for the value at the cursor (consumed when it is a scalar).
  [[noreturn]] void invalid_type(std::string_view expected);

 private:
  struct Number {
    enum Kind { Unsigned, Negative, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
  };
  void skip_ws();
  void literal(std::string_view rest);
  Number number(bool check_range);
  std::string parse_string();
  void enter();
  std::string describe_scalar();

  std::string_view text_;
  std::size_t pos_ = 0;
  bool positions_;
  int depth_ = 0;
};

// Calls `f(JsonIn&)` through a plain pointer, for the field tables below.
class FieldRead {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FieldRead>>>
  FieldRead(F&& f)  // NOLINT(google-explicit-constructor): built from lambdas in field tables
      : obj_(static_cast<const void*>(&f)),
        call_([](const void* o, JsonIn& in) { (*static_cast<const std::remove_reference_t<F>*>(o))(in); }) {}
  void operator()(JsonIn& in) const { call_(obj_, in); }

 private:
  const void* obj_;
  void (*call_)(const void*, JsonIn&);
};

struct Field {
  std::string_view name;
  bool required;
  FieldRead read;
};

// A record named `name`: either an object whose keys are the fields' names (other keys skipped, none twice,
// required ones present; absent ones keep the value the record already has), or an array of the field
// values in declared order, of which trailing optional ones may be left off.
void read_struct(JsonIn& in, std::string_view name, std::initializer_list<Field> fields);

// A JSON array, each element read by `each()` with the cursor on it.
template <class F>
void read_seq(JsonIn& in, F&& each) {
  in.open_seq("a sequence");
  bool first = true;
  while (in.next_element(first)) each();
}

// A JSON object, each member read by `each(std::string key)` with the cursor on its value.
template <class F>
void read_map(JsonIn& in, F&& each) {
  in.open_map("a map");
  bool first = true;
  std::string key;
  while (in.next_key(first, key)) {
    in.colon();
    each(std::move(key));
  }
}

std::vector<std::string> read_strings(JsonIn& in);

// Runs `read` over `text`, which must hold one value and nothing after it but white space.
Result<void> read_json_text(std::string_view text, const FieldRead& read);
// Runs `read` over an already parsed value; faults are described without a position.
Result<void> read_json_value(const nlohmann::json& value, const FieldRead& read);

template <class T, class R>
Result<T> read_text_as(std::string_view text, R&& read) {
  std::optional<T> out;
  auto r = read_json_text(text, [&](JsonIn& in) { out.emplace(read(in)); });
  if (!r) return std::move(r).take_error();
  return std::move(*out);
}

template <class T, class R>
Result<T> read_value_as(const nlohmann::json& value, R&& read) {
  std::optional<T> out;
  auto r = read_json_value(value, [&](JsonIn& in) { out.emplace(read(in)); });
  if (!r) return std::move(r).take_error();
  return std::move(*out);
}

}  // namespace vorn
