/*
 * Reads, checks and writes a panel's shortcut book. read_shortcut_book fills a map from server
 * identifier to its ordered shortcuts. book_object builds one ordered JSON object, which
 * shortcut_book_json dumps compactly and shortcut_book_file_text dumps with two-space indentation.
 * Loading is not checked. shortcuts_data_file runs check_shortcuts and check_id on the panel id
 * before naming the file, and save_shortcuts_file then locks that file name and writes atomically.
 */
#include "store/shortcuts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/data_dir.h"
#include "util/json_read.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxShortcutServers = 1000;
constexpr std::size_t kMaxShortcuts = 60;
constexpr std::size_t kMaxLabel = 40;
constexpr std::size_t kMaxCommands = 20;
constexpr std::size_t kMaxCommand = 2000;

// Callers run check_id on the panel id before building this name.
std::string shortcuts_file_name(std::string_view panel_id) {
  return "shortcuts-" + std::string(panel_id) + ".json";
}

Shortcut read_shortcut(JsonIn& in) {
  Shortcut s;
  // id and label are required. commands may be absent and then stays empty, which check_shortcuts
  // refuses. confirm defaults to false.
  read_struct(in, "Shortcut",
              {{"id", true, [&](JsonIn& j) { s.id = j.string(); }},
               {"label", true, [&](JsonIn& j) { s.label = j.string(); }},
               {"commands", false, [&](JsonIn& j) { s.commands = read_strings(j); }},
               {"confirm", false, [&](JsonIn& j) { s.confirm = j.boolean(); }}});
  return s;
}

bool is_command(std::string_view c) {
  // A command is valid when it holds a non-white character, has at most kMaxCommand characters
  // counted on the untrimmed text, and contains no CR or LF, so it stays a single console line.
  return !trim_white_space(c).empty() && char_count(c) <= kMaxCommand && c.find_first_of("\r\n") == c.npos;
}

nlohmann::ordered_json book_object(const ShortcutBook& book) {
  auto servers = nlohmann::ordered_json::object();
  for (auto& [server, list] : book.servers) {
    auto arr = nlohmann::ordered_json::array();
    for (auto& s : list) {
      nlohmann::ordered_json o;
      o["id"] = s.id;
      o["label"] = s.label;
      o["commands"] = s.commands;
      o["confirm"] = s.confirm;
      arr.push_back(std::move(o));
    }
    servers[server] = std::move(arr);
  }
  nlohmann::ordered_json o;
  o["servers"] = std::move(servers);
  return o;
}

}  // namespace

ShortcutBook read_shortcut_book(JsonIn& in) {
  ShortcutBook b;
  read_struct(in, "ShortcutBook", {{"servers", false, [&](JsonIn& j) {
                                      b.servers.clear();
                                      // A server given twice keeps its later list.
                                      read_map(j, [&](std::string server) {
                                        std::vector<Shortcut> list;
                                        read_seq(j, [&] { list.push_back(read_shortcut(j)); });
                                        b.servers[std::move(server)] = std::move(list);
                                      });
                                    }}});
  return b;
}

Result<ShortcutBook> shortcut_book_from_value(const nlohmann::json& value) {
  return read_value_as<ShortcutBook>(value, read_shortcut_book);
}

Result<ShortcutBook> load_shortcuts(const std::filesystem::path& dir, std::string_view panel_id) {
  if (auto r = check_id(panel_id); !r) return std::move(r).take_error();
  auto text = read_data_file(dir, shortcuts_file_name(panel_id));
  if (!text) return std::move(text).take_error();
  // A missing file is an empty book, not a failure.
  if (!*text) return ShortcutBook{};
  auto book = read_text_as<ShortcutBook>(**text, read_shortcut_book);
  if (!book) return fail("Raccourcis illisibles : " + book.error());
  return book;
}

Result<void> check_shortcuts(const ShortcutBook& book) {
  // Checks stop at the first fault, in this order: the server count, then per server its
  // identifier and shortcut count, then per shortcut its id, label, command count and each
  // command.
  if (book.servers.size() > kMaxShortcutServers) return fail("Trop de serveurs avec des raccourcis");
  for (auto& [server, list] : book.servers) {
    if (auto r = check_id(server); !r) return r;
    if (list.size() > kMaxShortcuts)
      return fail(fmt::format("Trop de raccourcis pour un serveur (max {})", kMaxShortcuts));
    for (auto& s : list) {
      if (auto r = check_id(s.id); !r) return r;
      // The label's length is counted in characters after trimming white space, so "  ab  " counts
      // 2, while a label of only spaces counts 0 and fails.
      std::size_t n = char_count(trim_white_space(s.label));
      if (n < 1 || n > kMaxLabel)
        return fail(fmt::format("Le nom d'un raccourci doit faire 1 à {} caractères", kMaxLabel));
      if (s.commands.empty() || s.commands.size() > kMaxCommands)
        return fail(fmt::format("Un raccourci contient 1 à {} commandes", kMaxCommands));
      for (auto& c : s.commands)
        if (!is_command(c)) return fail("Commande invalide (une ligne, 2000 caractères max)");
    }
  }
  return {};
}

Result<DataFile> shortcuts_data_file(std::string_view panel_id, const ShortcutBook& book) {
  // The book is checked before the panel id, so a book fault is reported even when the id is also
  // invalid.
  if (auto r = check_shortcuts(book); !r) return std::move(r).take_error();
  if (auto r = check_id(panel_id); !r) return std::move(r).take_error();
  return DataFile{shortcuts_file_name(panel_id), shortcut_book_file_text(book)};
}

Result<void> save_shortcuts_file(const std::filesystem::path& dir, std::string_view panel_id,
                                 const ShortcutBook& book) {
  auto file = shortcuts_data_file(panel_id, book);
  if (!file) return std::move(file).take_error();
  // The lock is taken only after both checks pass, then held through the write.
  auto lock = lock_data_file(dir, file->name);
  return write_atomic(dir, file->name, file->bytes);
}

std::string shortcut_book_json(const ShortcutBook& book) {
  return book_object(book).dump();
}

std::string shortcut_book_file_text(const ShortcutBook& book) {
  return book_object(book).dump(2);
}

}  // namespace vorn
