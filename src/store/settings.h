#pragma once
// The user's settings record, its file settings.json, its checks and its JSON forms. The running copy is
// the Monitor's (settings_snapshot, store_settings); this module only reads and writes the file and forms.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorn {

class JsonIn;

enum class Theme { System, Light, Dark };
enum class Language { Fr, En };
enum class PlayerSourceKind { Auto, A2s, Mcquery, Mcslp, Bedrock, Console };

std::string_view theme_text(Theme t);
std::string_view language_text(Language l);
std::string_view player_source_kind_text(PlayerSourceKind k);

// How a server's players are counted.
struct PlayerSource {
  PlayerSourceKind kind = PlayerSourceKind::Auto;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;

  bool operator==(const PlayerSource&) const = default;
};

struct Settings {
  bool notify_stopped = true;
  bool notify_started = true;
  bool close_to_tray = true;
  std::vector<std::string> muted;                      // server keys, in the user's order
  std::map<std::string, PlayerSource> player_sources;  // server key -> source, ascending byte order
  std::vector<std::string> pinned;                     // server keys, in the user's order
  Theme theme = Theme::System;
  Language language = Language::Fr;

  bool operator==(const Settings&) const = default;
};

// settings.json, or the defaults when it does not exist; a read failure's text unchanged, or
// "settings.json illisible : {}". Not checked.
Result<Settings> load_settings(const std::filesystem::path& dir);
// The limits and server-key rules that every write passes first.
Result<void> check_settings(const Settings& s);
// 1 to 253 ASCII letters, digits, '.', ':', '_' and '-'; else "Adresse de serveur invalide".
Result<void> check_server_address(std::string_view host);
// check_settings, then settings.json replaced by the pretty form.
Result<void> save_settings_file(const std::filesystem::path& dir, const Settings& s);

// Appends the compact form: keys in declared order, every PlayerSource with kind, host and port.
void settings_json(const Settings& s, std::string& out);
// The pretty form of the file.
std::string settings_file_text(const Settings& s);

// A Settings by the file's reading rules (a value of its own, inside a file or a bundle).
Settings read_settings(JsonIn& in);
// The bundle's `settings` value: nullopt for null, else read_settings.
std::optional<Settings> settings_from_bundle(JsonIn& in);
// A command argument by the same rules; faults are described without position.
Result<Settings> settings_from_value(const nlohmann::json& value);

}  // namespace vorn
