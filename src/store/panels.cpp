/*
 * Reads and writes panels.json as a JSON array of profile objects. load_panels reads it strictly
 * through read_panel_profile. panels_file_text and panel_profile_json build the same ordered
 * object, pretty for the file and compact for replies. save_panels and update_panels take the
 * file's lock before calling the unlocked write_panels, and update_panels holds that lock across
 * load, change and write.
 */
#include "store/panels.h"

#include <nlohmann/json.hpp>

#include "store/data_dir.h"
#include "util/json_read.h"

namespace vorn {

namespace {

constexpr std::string_view kFile = "panels.json";

nlohmann::ordered_json profile_object(const PanelProfile& p) {
  return {{"id", p.id}, {"name", p.name}, {"base_url", p.base_url}, {"has_admin", p.has_admin}};
}

// Callers must already hold panels.json's lock, since this helper takes none.
Result<void> write_panels(const std::filesystem::path& dir, const std::vector<PanelProfile>& panels) {
  return write_atomic(dir, kFile, panels_file_text(panels));
}

}  // namespace

PanelProfile read_panel_profile(JsonIn& in) {
  PanelProfile p;
  // id, name and base_url are required; has_admin may be absent and then stays false.
  read_struct(in, "PanelProfile",
              {{"id", true, [&](JsonIn& j) { p.id = j.string(); }},
               {"name", true, [&](JsonIn& j) { p.name = j.string(); }},
               {"base_url", true, [&](JsonIn& j) { p.base_url = j.string(); }},
               {"has_admin", false, [&](JsonIn& j) { p.has_admin = j.boolean(); }}});
  return p;
}

Result<std::vector<PanelProfile>> load_panels(const std::filesystem::path& dir) {
  auto text = read_data_file(dir, kFile);
  if (!text) return std::move(text).take_error();
  // An empty optional means the file does not exist, which gives an empty list rather than a
  // failure.
  if (!*text) return std::vector<PanelProfile>();
  auto list = read_text_as<std::vector<PanelProfile>>(**text, [](JsonIn& in) {
    std::vector<PanelProfile> out;
    read_seq(in, [&] { out.push_back(read_panel_profile(in)); });
    return out;
  });
  if (!list) return fail("panels.json illisible : " + list.error());
  return list;
}

std::string panels_file_text(const std::vector<PanelProfile>& panels) {
  auto arr = nlohmann::ordered_json::array();
  for (auto& p : panels) arr.push_back(profile_object(p));
  return arr.dump(2);
}

Result<void> save_panels(const std::filesystem::path& dir, const std::vector<PanelProfile>& panels) {
  auto lock = lock_data_file(dir, kFile);
  return write_panels(dir, panels);
}

Result<void> update_panels(const std::filesystem::path& dir,
                           const std::function<Result<void>(std::vector<PanelProfile>&)>& change) {
  auto lock = lock_data_file(dir, kFile);
  auto panels = load_panels(dir);
  if (!panels) return std::move(panels).take_error();
  // A failing change is returned as is, and the file is left unwritten.
  if (auto r = change(*panels); !r) return r;
  return write_panels(dir, *panels);
}

void panel_profile_json(const PanelProfile& profile, std::string& out) {
  out += profile_object(profile).dump();
}

std::string panel_profile_reply(const PanelProfile& profile) {
  std::string out;
  panel_profile_json(profile, out);
  return out;
}

}  // namespace vorn
