#pragma once
// Readers of the panel's shared reply records: the `meta` of a paged list and a server's `limits`. A reader
// answers the record or the decoding failure that makes the whole reply unreadable.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include "util/result.h"

namespace vorn {

// The description of a reply whose body is not the JSON that was expected.
inline constexpr const char* kDecodeError = "error decoding response body";

struct Pagination {
  std::uint32_t total_pages = 0;  // 0 when absent
};

struct Meta {
  Pagination pagination;
};

// `meta` of a paged list: an object; only `pagination.total_pages` is read.
Result<Meta> read_meta(const nlohmann::json& v);

struct Limits {
  std::uint64_t cpu = 0;
  std::uint64_t memory = 0;
  std::uint64_t disk = 0;
};

// A server's `limits`: an object whose `cpu`, `memory` and `disk` are non-negative integers (0 when absent).
Result<Limits> read_limits(const nlohmann::json& v);

// Small shared checks for reply readers.
namespace reply {
// The member `key` of the object `o`, or null when absent.
const nlohmann::json* member(const nlohmann::json& o, const char* key);
// A non-negative integer that fits 64 bits (not a fraction, not negative, not null).
bool is_u64(const nlohmann::json& v);
}  // namespace reply

}  // namespace vorn
