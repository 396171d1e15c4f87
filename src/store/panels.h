#pragma once
// Panel profiles and panels.json: what Vorn keeps of each registered panel (never its keys), the file's
// strict reader and exact writer, and the page's JSON form of a profile.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vorn {

class JsonIn;

struct PanelProfile {
  std::string id;        // a version-4 UUID for new panels; compared byte for byte
  std::string name;      // trimmed, never empty for a new panel
  std::string base_url;  // as normalize_base_url gave it
  bool has_admin = false;

  bool operator==(const PanelProfile&) const = default;
};

// The list in panels.json (empty when the file does not exist), or the read failure's text, or
// "panels.json illisible : {}".
Result<std::vector<PanelProfile>> load_panels(const std::filesystem::path& dir);
// Replaces panels.json (pretty form) through write_atomic.
Result<void> save_panels(const std::filesystem::path& dir, const std::vector<PanelProfile>& panels);
// Loads the list, lets `change` edit it and saves it when `change` succeeds, all under panels.json's lock,
// so that two changes at the same moment cannot lose each other. `change` must not wait on the network.
Result<void> update_panels(const std::filesystem::path& dir,
                           const std::function<Result<void>(std::vector<PanelProfile>&)>& change);

// Appends the compact JSON object of a profile (keys id, name, base_url, has_admin).
void panel_profile_json(const PanelProfile& profile, std::string& out);
// A command's reply: the profile object.
std::string panel_profile_reply(const PanelProfile& profile);

// The file's text for a list: pretty JSON, two-space indentation, "[]" when empty.
std::string panels_file_text(const std::vector<PanelProfile>& panels);
// A profile by the file's reading rules (also for the profiles inside a backup).
PanelProfile read_panel_profile(JsonIn& in);

}  // namespace vorn
