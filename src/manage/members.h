#pragma once
// Lenient reading of a panel record member by member: each member counts only when it has the expected
// JSON type, and the caller's default stands otherwise.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace vorn::members {

// The member `key` of `o` when `o` is an object that has it.
const nlohmann::json* find(const nlohmann::json& o, const char* key);
// Copies a JSON text member into `out`; anything else leaves `out` as it is.
void text(const nlohmann::json& o, const char* key, std::string& out);
// A JSON text member, or nothing (null, absent, another type).
std::optional<std::string> opt_text(const nlohmann::json& o, const char* key);
// A JSON integer from 0 to 2^64-1 written without fraction or exponent.
std::optional<std::uint64_t> u64(const nlohmann::json& o, const char* key);
// True only for the JSON value true.
bool is_true(const nlohmann::json& o, const char* key);

// The `data` array of a list reply written as a JSON array, `write` adding one record at a time; the first
// record `write` refuses refuses the whole list. A reply without a `data` array is an empty list.
Result<std::string> data_array(const nlohmann::json& reply,
                               const std::function<Result<void>(const nlohmann::json&, std::string&)>& write);

// The same with a record reader and its writer.
template <class Record>
Result<std::string> data_array(const nlohmann::json& reply, Result<Record> (*read)(const nlohmann::json&),
                               void (*write)(const Record&, std::string&)) {
  return data_array(reply, [&](const nlohmann::json& item, std::string& out) -> Result<void> {
    auto record = read(item);
    if (!record) return std::move(record).take_error();
    write(*record, out);
    return {};
  });
}

}  // namespace vorn::members
