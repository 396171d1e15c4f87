/*
 * Converts Settings between the struct, settings.json and the page's JSON, and checks them before
 * saving. Reading goes through read_settings, where every key is optional and absent keys keep the
 * struct's defaults. settings_object builds one ordered object, which settings_file_text dumps
 * with two-space indentation and settings_json dumps compactly. The three enumerations map to
 * texts by position in kThemes, kLanguages and kKinds, so those lists must follow the enums'
 * declared order. save_settings_file runs check_settings before taking the file's lock and
 * writing.
 */
#include "store/settings.h"

#include <nlohmann/json.hpp>

#include "store/data_dir.h"
#include "util/json_read.h"

namespace vorn {

namespace {

constexpr std::string_view kSettingsFile = "settings.json";
// This cap is shared by muted, pinned and player_sources, each counted on its own.
constexpr std::size_t kMaxEntries = 5000;

// The enumerations' texts, in the order of their values.
const std::initializer_list<std::string_view> kThemes = {"system", "light", "dark"};
const std::initializer_list<std::string_view> kLanguages = {"fr", "en"};
const std::initializer_list<std::string_view> kKinds = {"auto",  "a2s",     "mcquery",
                                                        "mcslp", "bedrock", "console"};

PlayerSource read_player_source(JsonIn& in) {
  PlayerSource s;
  read_struct(
      in, "PlayerSource",
      {{"kind", false,
        [&](JsonIn& j) { s.kind = static_cast<PlayerSourceKind>(j.variant("PlayerSourceKind", kKinds)); }},
       {"host", false, [&](JsonIn& j) { s.host = j.opt_string(); }},
       {"port", false, [&](JsonIn& j) {
          // An explicit null clears the port. The reader accepts 0 to 65535, and check_settings
          // then refuses 0.
          if (j.take_null()) {
            s.port.reset();
          } else {
            s.port = static_cast<std::uint16_t>(j.unsigned_int(65535, "u16"));
          }
        }}});
  return s;
}

// Both halves of a server key "panel/server", split at the first '/', pass check_id.
Result<void> check_key_halves(std::string_view key, std::size_t slash) {
  // The second half is everything after the first '/', so for "p/s/x" check_id sees "p" and "s/x".
  if (auto r = check_id(key.substr(0, slash)); !r) return r;
  return check_id(key.substr(slash + 1));
}

nlohmann::ordered_json settings_object(const Settings& s) {
  auto sources = nlohmann::ordered_json::object();
  for (auto& [key, src] : s.player_sources) {
    nlohmann::ordered_json o;
    o["kind"] = player_source_kind_text(src.kind);
    // host and port are written as null when unset, so every source carries all three keys.
    o["host"] = src.host ? nlohmann::ordered_json(*src.host) : nlohmann::ordered_json(nullptr);
    o["port"] = src.port ? nlohmann::ordered_json(*src.port) : nlohmann::ordered_json(nullptr);
    sources[key] = std::move(o);
  }
  nlohmann::ordered_json o;
  o["notify_stopped"] = s.notify_stopped;
  o["notify_started"] = s.notify_started;
  o["close_to_tray"] = s.close_to_tray;
  o["muted"] = s.muted;
  o["player_sources"] = std::move(sources);
  o["pinned"] = s.pinned;
  o["theme"] = theme_text(s.theme);
  o["language"] = language_text(s.language);
  return o;
}

}  // namespace

std::string_view theme_text(Theme t) {
  // Indexes the list by the enum's value: Theme::Dark is 2, which gives "dark".
  return kThemes.begin()[static_cast<int>(t)];
}
std::string_view language_text(Language l) {
  return kLanguages.begin()[static_cast<int>(l)];
}
std::string_view player_source_kind_text(PlayerSourceKind k) {
  return kKinds.begin()[static_cast<int>(k)];
}

Settings read_settings(JsonIn& in) {
  Settings s;
  read_struct(
      in, "Settings",
      {{"notify_stopped", false, [&](JsonIn& j) { s.notify_stopped = j.boolean(); }},
       {"notify_started", false, [&](JsonIn& j) { s.notify_started = j.boolean(); }},
       {"close_to_tray", false, [&](JsonIn& j) { s.close_to_tray = j.boolean(); }},
       {"muted", false, [&](JsonIn& j) { s.muted = read_strings(j); }},
       {"player_sources", false,
        [&](JsonIn& j) {
          s.player_sources.clear();
          // A key given twice keeps its later entry.
          read_map(j, [&](std::string key) { s.player_sources[std::move(key)] = read_player_source(j); });
        }},
       {"pinned", false, [&](JsonIn& j) { s.pinned = read_strings(j); }},
       {"theme", false, [&](JsonIn& j) { s.theme = static_cast<Theme>(j.variant("Theme", kThemes)); }},
       {"language", false,
        [&](JsonIn& j) { s.language = static_cast<Language>(j.variant("Language", kLanguages)); }}});
  return s;
}

std::optional<Settings> settings_from_bundle(JsonIn& in) {
  // A null bundle value means the bundle carries no settings.
  if (in.take_null()) return std::nullopt;
  return read_settings(in);
}

Result<Settings> settings_from_value(const nlohmann::json& value) {
  return read_value_as<Settings>(value, read_settings);
}

Result<Settings> load_settings(const std::filesystem::path& dir) {
  auto text = read_data_file(dir, kSettingsFile);
  if (!text) return std::move(text).take_error();
  // No file yields the defaults declared on Settings.
  if (!*text) return Settings{};
  auto s = read_text_as<Settings>(**text, read_settings);
  if (!s) return fail("settings.json illisible : " + s.error());
  return s;
}

Result<void> check_server_address(std::string_view host) {
  // Length is counted in bytes. An empty host fails before the loop, and the loop stops at the
  // first character outside the allowed set. For example, "play.local:25565" passes, while "a b"
  // fails on the space.
  bool ok = !host.empty() && host.size() <= 253;
  for (char c : host) {
    if (!ok) break;
    ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
         c == '_' || c == '-';
  }
  if (!ok) return fail("Adresse de serveur invalide");
  return {};
}

Result<void> check_settings(const Settings& s) {
  // Limits are checked before any entry, so an oversized list fails without its entries being
  // examined.
  if (s.muted.size() > kMaxEntries) return fail("Trop de serveurs en sourdine");
  if (s.pinned.size() > kMaxEntries) return fail("Trop de serveurs épinglés");
  for (const auto* list : {&s.muted, &s.pinned}) {
    for (auto& entry : *list) {
      auto slash = entry.find('/');
      // Each muted or pinned entry must be a "panel/server" key; an entry without '/' fails here.
      if (slash == std::string::npos) return fail("Entrée de serveur invalide");
      if (auto r = check_key_halves(entry, slash); !r) return r;
    }
  }
  if (s.player_sources.size() > kMaxEntries) return fail("Trop de serveurs configurés pour les joueurs");
  for (auto& [key, src] : s.player_sources) {
    auto slash = key.find('/');
    if (slash == std::string::npos) return fail("Source de joueurs invalide");
    if (auto r = check_key_halves(key, slash); !r) return r;
    // A source with no host or no port skips that check; only a given host or port is validated.
    if (src.host) {
      if (auto r = check_server_address(*src.host); !r) return r;
    }
    if (src.port && *src.port == 0) return fail("Port invalide");
  }
  return {};
}

std::string settings_file_text(const Settings& s) {
  return settings_object(s).dump(2);
}

void settings_json(const Settings& s, std::string& out) {
  out += settings_object(s).dump();
}

Result<void> save_settings_file(const std::filesystem::path& dir, const Settings& s) {
  // Checking first means an invalid Settings never takes the lock or touches the file.
  if (auto r = check_settings(s); !r) return r;
  auto lock = lock_data_file(dir, kSettingsFile);
  return write_atomic(dir, kSettingsFile, settings_file_text(s));
}

}  // namespace vorn
