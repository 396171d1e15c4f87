/*
 * Loads, checks and saves one panel's folder layout, kept as "layout-<panel id>.json" in the data
 * directory. read_layout turns JSON into folders and hidden server ids through read_struct, and
 * load_layout answers an empty Layout when the file is absent. check_layout bounds the counts,
 * ids, names and colours before layout_data_file builds the file. save_layout_file writes that
 * file under its data-file lock with write_atomic. layout_json and layout_file_text write the same
 * object, compact or indented.
 */
#include "store/layout.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/data_dir.h"
#include "util/json_read.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxFolders = 200;
constexpr std::size_t kMaxServers = 5000;
constexpr std::size_t kMaxName = 80;

// The panel id only reaches here after check_id in load_layout or layout_data_file, so the name
// holds only letters, digits and '-'.
std::string file_name(std::string_view panel_id) {
  return "layout-" + std::string(panel_id) + ".json";
}

Folder read_folder(JsonIn& in) {
  Folder f;
  read_struct(in, "Folder",
              {{"id", true, [&](JsonIn& j) { f.id = j.string(); }},
               {"name", true, [&](JsonIn& j) { f.name = j.string(); }},
               {"collapsed", false, [&](JsonIn& j) { f.collapsed = j.boolean(); }},
               {"servers", false, [&](JsonIn& j) { f.servers = read_strings(j); }},
               {"color", false, [&](JsonIn& j) { f.color = j.opt_string(); }}});
  return f;
}

// Exactly '#' and six hex digits of either case: "#1a2B3c" passes, while "#1a2b3" and "1a2b3c"
// fail.
bool is_color(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (char h : c.substr(1))
    if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) return false;
  return true;
}

nlohmann::ordered_json layout_object(const Layout& layout) {
  auto folders = nlohmann::ordered_json::array();
  for (auto& f : layout.folders) {
    nlohmann::ordered_json o;
    o["id"] = f.id;
    o["name"] = f.name;
    o["collapsed"] = f.collapsed;
    o["servers"] = f.servers;
    // An absent colour is written as null rather than left out, so every folder object carries the
    // same five keys.
    o["color"] = f.color ? nlohmann::ordered_json(*f.color) : nlohmann::ordered_json(nullptr);
    folders.push_back(std::move(o));
  }
  nlohmann::ordered_json o;
  o["folders"] = std::move(folders);
  o["hidden"] = layout.hidden;
  return o;
}

}  // namespace

Layout read_layout(JsonIn& in) {
  Layout l;
  read_struct(in, "Layout",
              {{"folders", false,
                [&](JsonIn& j) {
                  l.folders.clear();
                  read_seq(j, [&] { l.folders.push_back(read_folder(j)); });
                }},
               {"hidden", false, [&](JsonIn& j) { l.hidden = read_strings(j); }}});
  return l;
}

Result<Layout> layout_from_value(const nlohmann::json& value) {
  return read_value_as<Layout>(value, read_layout);
}

Result<Layout> load_layout(const std::filesystem::path& dir, std::string_view panel_id) {
  if (auto r = check_id(panel_id); !r) return std::move(r).take_error();
  auto text = read_data_file(dir, file_name(panel_id));
  if (!text) return std::move(text).take_error();
  // A missing file, or a missing folder on its path, is not an error: the panel gets the default
  // empty layout.
  if (!*text) return Layout{};
  auto layout = read_text_as<Layout>(**text, read_layout);
  if (!layout) return fail("Organisation illisible : " + layout.error());
  return layout;
}

Result<void> check_layout(const Layout& layout) {
  if (layout.folders.size() > kMaxFolders) return fail("Trop de dossiers");
  if (layout.hidden.size() > kMaxServers) return fail("Trop de serveurs masqués");
  for (auto& h : layout.hidden)
    if (auto r = check_id(h); !r) return r;
  for (auto& f : layout.folders) {
    if (auto r = check_id(f.id); !r) return r;
    // Counts characters rather than bytes, after trimming white space: "  Survie " counts 6, and a
    // name of spaces alone counts 0 and fails.
    std::size_t n = char_count(trim_white_space(f.name));
    if (n < 1 || n > kMaxName)
      return fail(fmt::format("Le nom d'un dossier doit faire 1 à {} caractères", kMaxName));
    if (f.servers.size() > kMaxServers) return fail("Trop de serveurs dans un dossier");
    if (f.color && !is_color(*f.color)) return fail("Couleur de dossier invalide (format #rrggbb)");
  }
  return {};
}

Result<DataFile> layout_data_file(std::string_view panel_id, const Layout& layout) {
  // The layout is checked before the id, so when both are bad the layout's error is the one
  // reported.
  if (auto r = check_layout(layout); !r) return std::move(r).take_error();
  if (auto r = check_id(panel_id); !r) return std::move(r).take_error();
  return DataFile{file_name(panel_id), layout_file_text(layout)};
}

Result<void> save_layout_file(const std::filesystem::path& dir, std::string_view panel_id,
                              const Layout& layout) {
  auto file = layout_data_file(panel_id, layout);
  if (!file) return std::move(file).take_error();
  // The lock comes after validation and is held through write_atomic, so two saves of the same
  // panel in this process cannot interleave. Being recursive, it does not block a caller that
  // already holds it.
  auto lock = lock_data_file(dir, file->name);
  return write_atomic(dir, file->name, file->bytes);
}

std::string layout_json(const Layout& layout) {
  return layout_object(layout).dump();
}

std::string layout_file_text(const Layout& layout) {
  return layout_object(layout).dump(2);
}

}  // namespace vorn
