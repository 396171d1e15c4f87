/*
 * Reads single members of a parsed panel record without ever failing. find guards against values
 * that are not objects, and text, opt_text, u64 and is_true each go through find and keep a member
 * only when its JSON type matches. data_array builds a JSON array text by hand, and the caller's
 * writer appends each record to it.
 */
#include "manage/members.h"

#include <nlohmann/json.hpp>

#include "api/records.h"

namespace vorn::members {

const nlohmann::json* find(const nlohmann::json& o, const char* key) {
  return o.is_object() ? reply::member(o, key) : nullptr;
}

void text(const nlohmann::json& o, const char* key, std::string& out) {
  if (auto v = opt_text(o, key)) out = std::move(*v);
}

std::optional<std::string> opt_text(const nlohmann::json& o, const char* key) {
  const nlohmann::json* v = find(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::uint64_t> u64(const nlohmann::json& o, const char* key) {
  const nlohmann::json* v = find(o, key);
  if (!v || !reply::is_u64(*v)) return std::nullopt;
  return v->get<std::uint64_t>();
}

bool is_true(const nlohmann::json& o, const char* key) {
  const nlohmann::json* v = find(o, key);
  return v && v->is_boolean() && v->get<bool>();
}

Result<std::string> data_array(const nlohmann::json& reply,
                               const std::function<Result<void>(const nlohmann::json&, std::string&)>& write) {
  std::string out = "[";
  const nlohmann::json* data = find(reply, "data");
  if (data && data->is_array()) {
    for (const nlohmann::json& item : *data) {
      // out holds only "[" until the first record is written, so a size above 1 means a comma is
      // due before the next one.
      if (out.size() > 1) out += ',';
      // The first refusal returns its error at once, and the partly written array is dropped with
      // out.
      if (auto ok = write(item, out); !ok) return std::move(ok).take_error();
    }
  }
  out += ']';
  return out;
}

}  // namespace vorn::members
