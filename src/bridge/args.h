#pragma once
// Reading a command's arguments. Each reader answers the invocation with the argument message and gives
// nullopt when the argument cannot be read, so a body reads its arguments in order and stops at the first
// failure:
//   auto id = arg_string(inv, "panelId"); if (!id) return;
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app.h"
#include "bridge/invocation.h"
#include "util/result.h"

namespace vorn {

// "invalid args `{key}` for command `{command}`: {detail}"
std::string args_message(std::string_view command, std::string_view key, std::string_view detail);
// How the JSON reader names a value it did not expect: "integer `5`", "string \"a\"", "null", "map", ...
std::string describe_unexpected(const nlohmann::json& v);
// "invalid type: {unexpected}, expected {what}"
std::string invalid_type(const nlohmann::json& v, std::string_view expected);

// The member `key` of the argument object; answers the failure (missing key, bytes payload) itself.
const nlohmann::json* arg_member(Invocation& inv, std::string_view key, bool required);

std::optional<std::string> arg_string(Invocation& inv, std::string_view key);
// Absent or null gives an empty optional inside the read value.
std::optional<std::optional<std::string>> arg_opt_string(Invocation& inv, std::string_view key);
std::optional<std::uint64_t> arg_u64(Invocation& inv, std::string_view key);
std::optional<std::int32_t> arg_i32(Invocation& inv, std::string_view key);
std::optional<bool> arg_bool(Invocation& inv, std::string_view key);
std::optional<std::optional<std::uint64_t>> arg_opt_uint(Invocation& inv, std::string_view key);
// A JSON value read by a record reader, which answers the reader's detail on failure.
template <class T, class Reader>
std::optional<T> arg_record(Invocation& inv, std::string_view key, Reader&& read) {
  const nlohmann::json* v = arg_member(inv, key, true);
  if (!v) return std::nullopt;
  Result<T> r = read(*v);
  if (!r) {
    inv.reject(args_message(inv.name(), key, r.error()));
    return std::nullopt;
  }
  return std::move(r).value();
}
// A channel the page passed as {"__channel": id}.
std::shared_ptr<Channel> arg_channel(Invocation& inv, std::string_view key);

// A managed state; answers the shell's failure when it was never registered.
void reject_missing_state(Invocation& inv, std::string_view key);
template <class T>
std::shared_ptr<T> arg_state(Invocation& inv) {
  auto s = inv.app().state<T>();
  if (!s) reject_missing_state(inv, T::state_key);
  return s;
}

}  // namespace vorn
