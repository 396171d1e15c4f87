// The commands that change the registered panels. Keys are proven against the panel before anything is
// stored; profiles go to panels.json, keys to the vault.
#include <sodium.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "api/panel_client.h"
#include "api/request.h"
#include "app/tray.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "monitor/monitor.h"
#include "monitor/refresh.h"
#include "store/data_dir.h"
#include "store/panels.h"
#include "store/vault.h"
#include "util/runtime.h"
#include "util/text.h"

namespace vorn {

namespace {

// The panel starts the keys it issues with these.
constexpr std::string_view kClientPrefix = "ptlc_";
constexpr std::string_view kApplicationPrefix = "ptla_";

constexpr const char* kUnknownPanel = "Panel inconnu";
constexpr const char* kMovedPanel =
    "L'URL du panel a changé pendant la vérification de la clé : elle n'est pas enregistrée";

bool starts_with(std::string_view key, std::string_view prefix) {
  return key.substr(0, prefix.size()) == prefix;
}

std::string application_key_message() {
  return "Cette clé commence par " + std::string(kApplicationPrefix) +
         " : c'est une clé Application. Mets-la dans « Clé admin » et fournis aussi une clé client (" +
         std::string(kClientPrefix) + ").";
}

std::string client_key_message() {
  return "Cette clé commence par " + std::string(kClientPrefix) +
         " : c'est une clé client. Il faut une clé Application (" + std::string(kApplicationPrefix) + ").";
}

std::string trimmed(std::string_view s) {
  return std::string(trim_white_space(s));
}

// A random version-4 UUID in lower case with hyphens.
std::string new_panel_id() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

// Sets has_admin on the first profile with the id, saving panels.json; the changed profile or "Panel
// inconnu".
Result<PanelProfile> set_has_admin(const std::filesystem::path& dir, const std::string& panel_id,
                                   bool value) {
  PanelProfile changed;
  auto saved = update_panels(dir, [&](std::vector<PanelProfile>& list) -> Result<void> {
    for (auto& p : list)
      if (p.id == panel_id) {
        p.has_admin = value;
        changed = p;
        return {};
      }
    return fail(kUnknownPanel);
  });
  if (!saved) return std::move(saved).take_error();
  return changed;
}

// Stores a proven panel: its keys, then its profile at the end of panels.json. Completes or leaves no vault
// entry behind.
Result<void> store_new_panel(const PanelProfile& profile, const std::string& key, const std::string& admin) {
  auto dir = data_dir();
  if (!dir) return std::move(dir).take_error();
  if (auto panels = load_panels(*dir); !panels) return std::move(panels).take_error();
  if (auto stored = store_key(profile.id, KeyKind::Client, key); !stored) return stored;
  if (!admin.empty()) {
    if (auto stored = store_key(profile.id, KeyKind::Admin, admin); !stored) {
      delete_panel_keys(profile.id);
      return stored;
    }
  }
  auto saved = update_panels(*dir, [&profile](std::vector<PanelProfile>& list) -> Result<void> {
    list.push_back(profile);
    return {};
  });
  if (!saved) delete_panel_keys(profile.id);
  return saved;
}

// Stores an admin key proven at `proven_at` and marks the panel as having one; the changed profile. The
// panel must still have that address: panels.json stays locked from that check until has_admin is saved, so
// that an import moving the panel meanwhile either waits and then drops the key with the old address, or
// has moved it already and the key is refused.
Result<PanelProfile> store_admin_key(const std::string& panel_id, const std::string& key,
                                     const std::string& proven_at) {
  auto dir = data_dir();
  if (!dir) return std::move(dir).take_error();
  auto lock = lock_data_file(*dir, "panels.json");
  auto profile = find_panel(panel_id);
  // The panel was removed while its key was being proven.
  if (!profile) return std::move(profile).take_error();
  if (profile->base_url != proven_at) return fail(kMovedPanel);
  if (auto stored = store_key(panel_id, KeyKind::Admin, key); !stored) return std::move(stored).take_error();
  return set_has_admin(*dir, panel_id, true);
}

// The vault may be a D-Bus peer and the files a slow disk: both are written off the runtime's threads. The
// arguments are plain values, the answer an optional, as a task spawned on the pool needs.
boost::asio::awaitable<std::optional<Result<void>>> store_new_panel_on_pool(PanelProfile profile,
                                                                            std::string key,
                                                                            std::string admin) {
  co_return store_new_panel(profile, key, admin);
}

boost::asio::awaitable<std::optional<Result<PanelProfile>>> store_admin_key_on_pool(std::string panel_id,
                                                                                    std::string key,
                                                                                    std::string proven_at) {
  co_return store_admin_key(panel_id, key, proven_at);
}

boost::asio::awaitable<void> add_panel(Invocation inv) {
  auto name_arg = arg_string(inv, "name");
  if (!name_arg) co_return;
  auto url_arg = arg_string(inv, "baseUrl");
  if (!url_arg) co_return;
  auto key_arg = arg_string(inv, "apiKey");
  if (!key_arg) co_return;
  auto admin_arg = arg_opt_string(inv, "adminKey");
  if (!admin_arg) co_return;

  std::string name = trimmed(*name_arg);
  if (name.empty()) co_return inv.reject("Le nom du panel est requis");
  std::string key = trimmed(*key_arg);
  if (key.empty()) co_return inv.reject("La clé API est requise");
  if (starts_with(key, kApplicationPrefix)) co_return inv.reject(application_key_message());
  std::string admin = admin_arg->has_value() ? trimmed(**admin_arg) : std::string();
  if (!admin.empty() && starts_with(admin, kClientPrefix)) co_return inv.reject(client_key_message());

  // Both keys are proven before anything is written.
  auto client = build_client(*url_arg, key);
  if (!client) co_return inv.reject(client.error());
  auto checked = co_await check_list_reply(*client, client_url(*client, ""));
  if (!checked) co_return inv.reject(checked.error());
  if (!admin.empty()) {
    auto admin_client = build_client(*url_arg, admin);
    if (!admin_client) co_return inv.reject(admin_client.error());
    auto admin_checked = co_await check_admin_key(*admin_client);
    if (!admin_checked) co_return inv.reject("Clé admin : " + admin_checked.error());
  }

  PanelProfile profile{new_panel_id(), name, client->base_url, !admin.empty()};
  std::optional<Result<void>> stored = co_await boost::asio::co_spawn(
      blocking_pool(), store_new_panel_on_pool(profile, key, admin), boost::asio::use_awaitable);
  if (!*stored) co_return inv.reject((*stored).error());
  inv.resolve_text(panel_profile_reply(profile));
}

boost::asio::awaitable<void> set_admin_key(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto key_arg = arg_string(inv, "apiKey");
  if (!key_arg) co_return;

  std::string key = trimmed(*key_arg);
  if (starts_with(key, kClientPrefix)) co_return inv.reject(client_key_message());
  auto profile = find_panel(*panel_id);
  if (!profile) co_return inv.reject(profile.error());
  auto client = build_client(profile->base_url, key);
  if (!client) co_return inv.reject(client.error());
  auto checked = co_await check_admin_key(*client);
  if (!checked) co_return inv.reject(checked.error());

  std::optional<Result<PanelProfile>> changed = co_await boost::asio::co_spawn(
      blocking_pool(), store_admin_key_on_pool(*panel_id, key, profile->base_url),
      boost::asio::use_awaitable);
  if (!*changed) co_return inv.reject((*changed).error());
  inv.resolve_text(panel_profile_reply(**changed));
}

void remove_admin_key(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) return;
  auto dir = data_dir();
  if (!dir) return inv.reject(dir.error());
  // panels.json says "no admin key" before the key goes, so a failed save never leaves a profile that
  // points at a deleted key.
  auto changed = set_has_admin(*dir, *panel_id, false);
  if (!changed) return inv.reject(changed.error());
  delete_key(*panel_id, KeyKind::Admin);
  inv.resolve_text(panel_profile_reply(*changed));
}

void remove_panel(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) return;
  // The id names vault entries and files: nothing is touched for an id that could not be one of ours.
  auto valid = check_id(*panel_id);
  if (!valid) return inv.reject(valid.error());
  auto dir = data_dir();
  if (!dir) return inv.reject(dir.error());
  bool found = false;
  auto saved = update_panels(*dir, [&](std::vector<PanelProfile>& list) -> Result<void> {
    found = std::erase_if(list, [&](const PanelProfile& p) { return p.id == *panel_id; }) > 0;
    return {};
  });
  if (!saved) return inv.reject(saved.error());
  if (found) delete_panel_keys(*panel_id);
  std::error_code ec;
  std::filesystem::remove(*dir / ("layout-" + *panel_id + ".json"), ec);
  std::filesystem::remove(*dir / ("shortcuts-" + *panel_id + ".json"), ec);
  if (auto monitor = inv.app().state<Monitor>()) purge_panel(*monitor, *panel_id);
  refresh_tray(inv.app());
  inv.resolve_null();
}

void list_panels(Invocation inv) {
  auto dir = data_dir();
  if (!dir) return inv.reject(dir.error());
  auto panels = load_panels(*dir);
  if (!panels) return inv.reject(panels.error());
  std::string out = "[";
  for (std::size_t i = 0; i < panels->size(); ++i) {
    if (i) out += ',';
    panel_profile_json((*panels)[i], out);
  }
  out += ']';
  inv.resolve_text(std::move(out));
}

}  // namespace

VORN_COMMAND(list_panels, list_panels);
VORN_COMMAND(add_panel, add_panel);
VORN_COMMAND(set_admin_key, set_admin_key);
VORN_COMMAND(remove_admin_key, remove_admin_key);
VORN_COMMAND(remove_panel, remove_panel);

}  // namespace vorn
