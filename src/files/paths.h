#pragma once
// What every file command shares: the rules for remote paths, entry names and selections, the URL of a file
// action, the file manager's wording of the panel's refusals, and the panel's description of one file or
// folder with the page's form of it. All pure functions.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/panel_client.h"
#include "util/result.h"

namespace vorn {

inline constexpr const char* kFilesRefused =
    "Accès refusé : ce compte n'a pas le droit de gérer les fichiers de ce serveur";
inline constexpr const char* kFilesNotFound = "Fichier ou dossier introuvable";
inline constexpr const char* kBadPath = "Chemin invalide";
inline constexpr const char* kBadSelection = "Sélection vide ou trop grande";

inline constexpr std::size_t kMaxRemotePath = 4096;
inline constexpr std::size_t kMaxEntryName = 255;
inline constexpr std::size_t kMaxSelection = 1000;

// "/" followed by the components of `path` (split at '/' and '\', empty and "." pieces dropped) joined by
// "/". Fails with "Chemin invalide" over 4096 bytes, with a NUL, or with a ".." component.
Result<std::string> normalize_remote_path(std::string_view path);

// The name trimmed of Unicode white space: 1 to 255 bytes, not "." or "..", no NUL, '/' or '\'. Fails with
// "Nom invalide : « {name as received} »".
Result<std::string> check_entry_name(std::string_view name);

// 1 to 1000 names, each through check_entry_name (the first refusal answers); trimmed, in order.
Result<std::vector<std::string>> check_selection(const std::vector<std::string>& names);

// base_url + "/api/client/servers/" + identifier + "/files/" + action; the identifier has been checked.
std::string files_url(const ApiClient& c, std::string_view identifier, std::string_view action);

// `folder` without its trailing '/', then "/" and `name`, without any leading '/': relative to the root.
std::string relative_target(std::string_view folder, std::string_view name);

struct FileAttrs {
  std::string name;
  std::string mode;
  std::uint64_t size = 0;
  bool is_file = false;
  bool is_symlink = false;
  std::string mimetype;
  std::optional<std::string> modified_at;
};

// The panel's attributes of one entry: an object (unknown keys skipped) or an array of the fields in order.
// A failure is the decoding description.
Result<FileAttrs> file_attrs_from(const nlohmann::json& v);

// {"name","size","isFile","isSymlink","mimetype","modifiedAt","mode"}, appended to `out` as compact JSON.
void file_entry_json(const FileAttrs& a, std::string& out);

// Folders (and everything not called a file) first, then by the lower-cased name byte by byte; stable.
void sort_file_entries(std::vector<FileAttrs>& entries);

}  // namespace vorn
