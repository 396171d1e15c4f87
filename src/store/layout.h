#pragma once
// A panel's folder layout: folders of its servers and the servers it hides, kept in
// "layout-{panel id}.json" and replaced whole by each save.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_dir.h"
#include "util/result.h"

namespace vorn {

class JsonIn;

struct Folder {
  std::string id;
  std::string name;  // as received; trimmed only to check its length
  bool collapsed = false;
  std::vector<std::string> servers;  // bare server identifiers, in display order
  std::optional<std::string> color;  // "#rrggbb"

  bool operator==(const Folder&) const = default;
};

struct Layout {
  std::vector<Folder> folders;
  std::vector<std::string> hidden;  // bare server identifiers

  bool operator==(const Layout&) const = default;
};

// The panel's layout (empty without a file): "Identifiant invalide", a read failure's text, or
// "Organisation illisible : {}". Not checked.
Result<Layout> load_layout(const std::filesystem::path& dir, std::string_view panel_id);
Result<void> check_layout(const Layout& layout);
// check_layout, check_id on the panel id, then the file's name and pretty form, for write_atomic_files.
Result<DataFile> layout_data_file(std::string_view panel_id, const Layout& layout);
// layout_data_file, then the file replaced.
Result<void> save_layout_file(const std::filesystem::path& dir, std::string_view panel_id,
                              const Layout& layout);

// The compact form (the page's reply and the backup's).
std::string layout_json(const Layout& layout);
std::string layout_file_text(const Layout& layout);

Layout read_layout(JsonIn& in);
Result<Layout> layout_from_value(const nlohmann::json& value);

}  // namespace vorn
