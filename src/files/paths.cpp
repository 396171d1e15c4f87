/*
 * Checks and reshapes what the file commands receive and send. Remote paths are rebuilt piece by
 * piece into one absolute "/"-joined form, and entry names are trimmed and checked, with refusals
 * quoting the name as received. A selection passes each of its names through that same check. The
 * panel's attributes for an entry arrive either as an object keyed by field name or as a
 * positional array, and both forms go through read_field using an index into kFields. They are
 * written back as compact JSON with the page's key names, after sort_file_entries has ordered
 * them.
 */
#include "files/paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/records.h"
#include "util/text.h"
#include "util/unicode_case.h"

namespace vorn {

Result<std::string> normalize_remote_path(std::string_view path) {
  // Both limits apply to the raw input. A path over 4096 bytes is refused even if dropping its
  // empty and "." pieces would bring it under the limit.
  if (path.size() > kMaxRemotePath) return fail(kBadPath);
  if (path.find('\0') != std::string_view::npos) return fail(kBadPath);
  std::string out;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last piece, which has no separator after it,
  // is handled too. For example, "a\b/./c/" splits into "a", "b", ".", "c" and "", which gives
  // "/a/b/c".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    std::string_view piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    // Never resolved against the piece before it: the panel decides nothing about where ".." leads.
    if (piece == "..") return fail(kBadPath);
    out += '/';
    out += piece;
  }
  // Input made only of separators and "." pieces, such as "" or "/./", yields the root.
  if (out.empty()) out = "/";
  return out;
}

Result<std::string> check_entry_name(std::string_view name) {
  auto refuse = [&] { return fail("Nom invalide : « " + std::string(name) + " »"); };
  // Arguments come from JSON strings; a name that is not UTF-8 cannot be trimmed and is no name.
  if (!valid_utf8(name)) return refuse();
  // The name is trimmed before the length check, so the 255-byte limit applies to the trimmed
  // name, while a refusal still quotes the untrimmed one.
  std::string_view t = trim_white_space(name);
  if (t.empty() || t.size() > kMaxEntryName) return refuse();
  if (t == "." || t == "..") return refuse();
  // The explicit length of 3 keeps the NUL in the set; a plain literal would end at it.
  if (t.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) return refuse();
  return std::string(t);
}

Result<std::vector<std::string>> check_selection(const std::vector<std::string>& names) {
  if (names.empty() || names.size() > kMaxSelection) return fail(kBadSelection);
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    auto name = check_entry_name(n);
    // The first bad name refuses the whole selection; no partial list is returned.
    if (!name) return std::move(name).take_error();
    out.push_back(std::move(*name));
  }
  return out;
}

std::string files_url(const ApiClient& c, std::string_view identifier, std::string_view action) {
  std::string url = c.base_url;
  url += "/api/client/servers/";
  url += identifier;
  url += "/files/";
  url += action;
  return url;
}

std::string relative_target(std::string_view folder, std::string_view name) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  std::string joined = std::string(folder) + "/" + std::string(name);
  std::size_t lead = joined.find_first_not_of('/');
  return lead == std::string::npos ? std::string() : joined.substr(lead);
}

namespace {

bool read_text(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_bool(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Stores one field by its declared position; false when the value has the wrong type.
bool read_field(FileAttrs& a, int index, const nlohmann::json& v) {
  switch (index) {
    case 0:
      return read_text(v, a.name);
    case 1:
      return read_text(v, a.mode);
    case 2:
      // Only a plain non-negative integer: a parsed "-1", "1.5" or "1e3" is not one.
      if (!v.is_number_unsigned()) return false;
      a.size = v.get<std::uint64_t>();
      return true;
    case 3:
      return read_bool(v, a.is_file);
    case 4:
      return read_bool(v, a.is_symlink);
    case 5:
      return read_text(v, a.mimetype);
    case 6:
      // A null date clears the field, while any string is kept as it is, without being parsed.
      if (v.is_null()) {
        a.modified_at.reset();
        return true;
      }
      if (!v.is_string()) return false;
      a.modified_at = v.get<std::string>();
      return true;
    default:
      // Reached only for indices past the known fields, which the callers below never produce,
      // since arrays are capped at the size of kFields.
      return true;
  }
}

// The order here must match the case numbers in read_field, because the array form maps each
// position straight to an index.
constexpr std::string_view kFields[] = {"name", "mode", "size", "is_file", "is_symlink", "mimetype",
                                        "modified_at"};

}  // namespace

Result<FileAttrs> file_attrs_from(const nlohmann::json& v) {
  FileAttrs a;
  if (v.is_array()) {
    // A shorter array is accepted and leaves the later fields at their defaults. For example,
    // ["a"] yields an entry named "a" with size 0 that is not a file.
    if (v.empty() || v.size() > std::size(kFields)) return fail(kDecodeError);
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!read_field(a, static_cast<int>(i), v[i])) return fail(kDecodeError);
    return a;
  }
  if (!v.is_object()) return fail(kDecodeError);
  // The object form must carry "name". The array form always has it at position 0, because it
  // cannot be empty.
  bool named = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto f = std::find(std::begin(kFields), std::end(kFields), it.key());
    if (f == std::end(kFields)) continue;
    int index = static_cast<int>(f - std::begin(kFields));
    if (!read_field(a, index, it.value())) return fail(kDecodeError);
    if (index == 0) named = true;
  }
  if (!named) return fail(kDecodeError);
  return a;
}

void file_entry_json(const FileAttrs& a, std::string& out) {
  auto text = [](const std::string& s) {
    // The replace handler substitutes invalid UTF-8 in a name instead of letting dump throw.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  out += "{\"name\":" + text(a.name);
  out += ",\"size\":" + std::to_string(a.size);
  out += ",\"isFile\":";
  out += a.is_file ? "true" : "false";
  out += ",\"isSymlink\":";
  out += a.is_symlink ? "true" : "false";
  out += ",\"mimetype\":" + text(a.mimetype);
  out += ",\"modifiedAt\":" + (a.modified_at ? text(*a.modified_at) : std::string("null"));
  out += ",\"mode\":" + text(a.mode) + "}";
}

void sort_file_entries(std::vector<FileAttrs>& entries) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.emplace_back(unicode_lower(utf8_lossy(entries[i].name)), i);
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort is stable, so entries with equal keys, such as "Readme" and "README" (both "readme"),
  // keep the panel's order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    // This returns true when x is the entry that is not a file, which puts folders first.
    if (entries[x].is_file != entries[y].is_file) return !entries[x].is_file;
    return keys[x].first < keys[y].first;  // std::string compares bytes as unsigned char
  });
  std::vector<FileAttrs> sorted;
  sorted.reserve(entries.size());
  // Only the indices are sorted; the entries are then moved out in that order, so each FileAttrs
  // is moved once.
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace vorn
