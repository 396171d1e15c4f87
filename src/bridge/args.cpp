/*
 * Implements the argument readers that command bodies call. Each reader goes through arg_member,
 * which finds the member and refuses a bytes payload, a key marked as repeated, or a missing
 * required key. The reader then checks the member's JSON type, or its range for integers. On
 * failure it calls inv.reject with text from args_message and returns nullopt, or null for a
 * channel. The two integer readers and arg_opt_uint share read_integer, which checks both the
 * signed and the unsigned JSON number forms against the target type.
 */
#include "bridge/args.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "util/json_read.h"

namespace vorn {

using nlohmann::json;

std::string args_message(std::string_view command, std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::value_t::string:
      // The string is dumped again as JSON, so it shows quoted and escaped, with invalid UTF-8
      // replaced rather than thrown on.
      return fmt::format("string {}",
                         json(v.get<std::string>()).dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // Any other value type, such as binary or discarded, falls here.
    default:
      return "unit value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

// The checks run in a fixed order: bytes payload, then a repeated key, then presence. A repeated
// key is refused even though the parsed object kept one of its values.
const json* arg_member(Invocation& inv, std::string_view key, bool required) {
  const json* args = inv.args();
  if (!args) {
    inv.reject(
        args_message(inv.name(), key,
                     fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                                 "payload",
                                 inv.name(), key)));
    return nullptr;
  }
  // A static null stands for an absent optional member, so the returned pointer stays valid after
  // the call.
  static const json null_value;
  if (const std::string* repeated = inv.duplicate_in(key)) {
    inv.reject(args_message(inv.name(), key, fmt::format("duplicate field `{}`", *repeated)));
    return nullptr;
  }
  // Arguments that are not an object have no members, so a required key is reported missing and an
  // optional one reads as null.
  if (args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) return &*it;
  }
  if (!required) return &null_value;
  inv.reject(
      args_message(inv.name(), key, fmt::format("command {} missing required key {}", inv.name(), key)));
  return nullptr;
}

namespace {

// Reads an integer of [lo, hi]; `what` is the reader's name for the type ("u64", "i32", "usize").
template <class T>
std::optional<T> read_integer(Invocation& inv, std::string_view key, const json& v, std::string_view what) {
  auto bad_value = [&](std::string shown) {
    inv.reject(args_message(inv.name(), key, fmt::format("invalid value: {}, expected {}", shown, what)));
    return std::optional<T>();
  };
  // nlohmann stores a non-negative integer as unsigned, so 5 arrives here. For i32, 3000000000
  // exceeds 2147483647 and is refused with "integer `3000000000`".
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return bad_value(describe_unexpected(v));
    return static_cast<T>(u);
  }
  // Only negative integers reach this branch. An unsigned target refuses all of them, and i32
  // accepts -5 but refuses -3000000000.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return bad_value(describe_unexpected(v));
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
        return bad_value(describe_unexpected(v));
    }
    return static_cast<T>(i);
  }
  // A float is a type error even when it has no fraction, as do strings, booleans and null.
  inv.reject(args_message(inv.name(), key, invalid_type(v, what)));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> arg_string(Invocation& inv, std::string_view key) {
  const json* v = arg_member(inv, key, true);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    inv.reject(args_message(inv.name(), key, invalid_type(*v, "a string")));
    return std::nullopt;
  }
  return v->get<std::string>();
}

// The outer nullopt means the call was answered with a failure, and the inner empty optional means
// the argument was absent or null.
std::optional<std::optional<std::string>> arg_opt_string(Invocation& inv, std::string_view key) {
  const json* v = arg_member(inv, key, false);
  if (!v) return std::nullopt;
  if (v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) {
    inv.reject(args_message(inv.name(), key, invalid_type(*v, "a string")));
    return std::nullopt;
  }
  return std::optional<std::string>(v->get<std::string>());
}

std::optional<std::uint64_t> arg_u64(Invocation& inv, std::string_view key) {
  const json* v = arg_member(inv, key, true);
  if (!v) return std::nullopt;
  return read_integer<std::uint64_t>(inv, key, *v, "u64");
}

std::optional<std::int32_t> arg_i32(Invocation& inv, std::string_view key) {
  const json* v = arg_member(inv, key, true);
  if (!v) return std::nullopt;
  return read_integer<std::int32_t>(inv, key, *v, "i32");
}

std::optional<bool> arg_bool(Invocation& inv, std::string_view key) {
  const json* v = arg_member(inv, key, true);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    inv.reject(args_message(inv.name(), key, invalid_type(*v, "a boolean")));
    return std::nullopt;
  }
  return v->get<bool>();
}

// The range check is the u64 one; only the name shown in messages is "usize".
std::optional<std::optional<std::uint64_t>> arg_opt_uint(Invocation& inv, std::string_view key) {
  const json* v = arg_member(inv, key, false);
  if (!v) return std::nullopt;
  if (v->is_null()) return std::optional<std::uint64_t>();
  auto r = read_integer<std::uint64_t>(inv, key, *v, "usize");
  if (!r) return std::nullopt;
  return std::optional<std::uint64_t>(*r);
}

std::shared_ptr<Channel> arg_channel(Invocation& inv, std::string_view key) {
  const json* v = arg_member(inv, key, true);
  if (!v) return nullptr;
  if (v->is_object()) {
    auto it = v->find("__channel");
    if (it != v->end() && it->is_string()) {
      const auto& id = it->get_ref<const std::string&>();
      // The id must be a non-empty string of at most 128 bytes, and other members of the object
      // are ignored. The channel itself comes from the host's App::open_channel.
      if (!id.empty() && id.size() <= 128) return inv.app().open_channel(id);
    }
  }
  inv.reject(args_message(inv.name(), key, invalid_type(*v, "a channel")));
  return nullptr;
}

void reject_missing_state(Invocation& inv, std::string_view key) {
  // Unlike the argument failures, this message has no args_message prefix.
  inv.reject(fmt::format("state `{}` is not available for command `{}`", key, inv.name()));
}

}  // namespace vorn
