/*
 * Reads the shared reply records from parsed JSON, using reply::member and reply::is_u64 as the
 * checks both readers share; any member of the wrong type answers kDecodeError.
 */
#include "api/records.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace vorn {

namespace reply {

const nlohmann::json* member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

bool is_u64(const nlohmann::json& v) {
  // A parsed reply holds non-negative integers as unsigned; a value built in code may hold them signed.
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

}  // namespace reply

Result<Meta> read_meta(const nlohmann::json& v) {
  if (!v.is_object()) return fail(kDecodeError);
  Meta m;
  const auto* p = reply::member(v, "pagination");
  if (!p) return m;
  if (!p->is_object()) return fail(kDecodeError);
  if (const auto* t = reply::member(*p, "total_pages")) {
    // A value above 4294967295 is refused rather than truncated, so a total of 2^32 fails instead
    // of becoming 0.
    if (!reply::is_u64(*t) || t->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return fail(kDecodeError);
    m.pagination.total_pages = static_cast<std::uint32_t>(t->get<std::uint64_t>());
  }
  return m;
}

Result<Limits> read_limits(const nlohmann::json& v) {
  if (!v.is_object()) return fail(kDecodeError);
  Limits l;
  // Each pair binds a key to the field it fills, so an absent key keeps that field at 0, while a
  // present one must be a non-negative integer.
  for (auto [key, out] :
       {std::pair{"cpu", &l.cpu}, std::pair{"memory", &l.memory}, std::pair{"disk", &l.disk}}) {
    const auto* x = reply::member(v, key);
    if (!x) continue;
    if (!reply::is_u64(*x)) return fail(kDecodeError);
    *out = x->get<std::uint64_t>();
  }
  return l;
}

}  // namespace vorn
