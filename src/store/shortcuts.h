#pragma once
// A panel's console shortcut book: per server, named lists of console commands, kept in
// "shortcuts-{panel id}.json" and replaced whole by each save.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_dir.h"
#include "util/result.h"

namespace vorn {

class JsonIn;

struct Shortcut {
  std::string id;
  std::string label;                  // as received; trimmed only to check its length
  std::vector<std::string> commands;  // console lines, as received
  bool confirm = false;

  bool operator==(const Shortcut&) const = default;
};

struct ShortcutBook {
  std::map<std::string, std::vector<Shortcut>> servers;  // bare server identifier -> its shortcuts

  bool operator==(const ShortcutBook&) const = default;
};

// The panel's book (empty without a file): "Identifiant invalide", a read failure's text, or
// "Raccourcis illisibles : {}". Not checked.
Result<ShortcutBook> load_shortcuts(const std::filesystem::path& dir, std::string_view panel_id);
Result<void> check_shortcuts(const ShortcutBook& book);
// check_shortcuts, check_id on the panel id, then the file's name and pretty form, for write_atomic_files.
Result<DataFile> shortcuts_data_file(std::string_view panel_id, const ShortcutBook& book);
// shortcuts_data_file, then the file replaced.
Result<void> save_shortcuts_file(const std::filesystem::path& dir, std::string_view panel_id,
                                 const ShortcutBook& book);

std::string shortcut_book_json(const ShortcutBook& book);
std::string shortcut_book_file_text(const ShortcutBook& book);

ShortcutBook read_shortcut_book(JsonIn& in);
Result<ShortcutBook> shortcut_book_from_value(const nlohmann::json& value);

}  // namespace vorn
