/*
 * Maps each secret to a vault entry and turns the vault's Answer into the results users see. Every
 * operation calls vault_entry first, which builds the user name with vault_user, checks it against
 * the platform limits and fetches the process-wide vault. read_key builds on read_key_if_any, and
 * delete_key builds on remove_key. The vault pointer is kept under its own mutex and handed out as
 * a shared_ptr copy.
 */
#include "store/vault.h"

#include <fmt/format.h>

#include <mutex>

namespace vorn {

namespace {

std::mutex g_vault_mu;
std::shared_ptr<Vault> g_vault;

// The limits of the platform's credential store, kept on every platform so that an entry written here can
// be written anywhere.
constexpr std::size_t kMaxUser = 513;
constexpr std::size_t kMaxTarget = 32767;
constexpr std::size_t kMaxSecretUnits = 1280;

std::string too_long(std::string_view what, std::size_t limit) {
  return fmt::format("Value of '{}' is longer than the platform limit of {} chars", what, limit);
}

// Opens the entry: its user name within the limits, and a vault to ask.
Result<std::pair<std::shared_ptr<Vault>, std::string>> vault_entry(std::string_view id, KeyKind kind) {
  std::string user = vault_user(id, kind);
  if (user.size() > kMaxUser) return fail("Coffre indisponible : " + too_long("user", kMaxUser));
  // The target is the user name, one separator and the 16-byte service name: user "p1:admin" gives
  // 8 + 1 + 16 = 25.
  if (user.size() + 1 + kVaultService.size() > kMaxTarget)
    return fail("Coffre indisponible : " + too_long("target", kMaxTarget));
  auto v = vault();
  // This is reached when set_vault has not been called or was given null.
  if (!v)
    return fail("Coffre indisponible : Couldn't access platform storage: no credential store is set up");
  return std::pair{std::move(v), std::move(user)};
}

// UTF-16 code units of valid UTF-8 text: characters above U+FFFF (4-byte sequences) take two.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) are skipped. Each other byte starts a character, and four-byte
    // leads (0xF0 and up) count 2. "é€😀" has 9 bytes and gives 1 + 1 + 2 = 4.
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

}  // namespace

void set_vault(std::shared_ptr<Vault> v) {
  std::lock_guard lk(g_vault_mu);
  g_vault = std::move(v);
}

std::shared_ptr<Vault> vault() {
  std::lock_guard lk(g_vault_mu);
  // Returns a copy, so the vault stays alive for a caller even if set_vault replaces it meanwhile.
  return g_vault;
}

std::string vault_user(std::string_view id, KeyKind kind) {
  switch (kind) {
    case KeyKind::Admin:
      return fmt::format("{}:admin", id);
    case KeyKind::Webhook:
      return fmt::format("{}:webhook", id);
    case KeyKind::Client:
      break;
  }
  // The client kind uses the id bare: "p1" stays "p1", while Admin gives "p1:admin".
  return std::string(id);
}

Result<std::optional<std::string>> read_key_if_any(std::string_view id, KeyKind kind) {
  auto entry = vault_entry(id, kind);
  if (!entry) return std::move(entry).take_error();
  auto& [v, user] = *entry;
  Vault::Answer a = v->get(user);
  switch (a.status) {
    case Vault::Status::Ok:
      return std::optional<std::string>(std::move(a.text));
    case Vault::Status::Unavailable:
      return fail("Coffre indisponible : " + a.text);
    // Missing gives an empty optional, not a failure; only Failed falls through to the not-found
    // message.
    case Vault::Status::Missing:
      return std::optional<std::string>();
    case Vault::Status::Failed:
      break;
  }
  return fail("Clé API introuvable dans le coffre : " + a.text);
}

Result<std::string> read_key(std::string_view id, KeyKind kind) {
  auto key = read_key_if_any(id, kind);
  if (!key) return std::move(key).take_error();
  if (!*key) return fail("Clé API introuvable dans le coffre : No matching credential found");
  return std::move(**key);
}

Result<void> store_key(std::string_view id, KeyKind kind, std::string_view secret) {
  auto entry = vault_entry(id, kind);
  if (!entry) return std::move(entry).take_error();
  // The user name's limits are checked before the secret's. A Missing answer from set is reported
  // like Failed.
  if (utf16_units(secret) > kMaxSecretUnits)
    return fail("Impossible d'enregistrer la clé : " +
                too_long("password encoded as UTF-16", 2 * kMaxSecretUnits));
  auto& [v, user] = *entry;
  Vault::Answer a = v->set(user, std::string(secret));
  switch (a.status) {
    case Vault::Status::Ok:
      return {};
    case Vault::Status::Unavailable:
      return fail("Coffre indisponible : " + a.text);
    case Vault::Status::Missing:
    case Vault::Status::Failed:
      break;
  }
  return fail("Impossible d'enregistrer la clé : " + a.text);
}

void delete_key(std::string_view id, KeyKind kind) {
  (void)remove_key(id, kind);
}

Result<void> remove_key(std::string_view id, KeyKind kind) {
  auto entry = vault_entry(id, kind);
  if (!entry) return std::move(entry).take_error();
  auto& [v, user] = *entry;
  Vault::Answer a = v->erase(user);
  if (a.status == Vault::Status::Ok || a.status == Vault::Status::Missing) return {};
  return fail("Coffre indisponible : " + a.text);
}

void delete_panel_keys(std::string_view panel_id) {
  // The webhook kind is not touched here. Each failure is ignored, so the admin deletion runs even
  // when the client one fails.
  delete_key(panel_id, KeyKind::Client);
  delete_key(panel_id, KeyKind::Admin);
}

}  // namespace vorn
