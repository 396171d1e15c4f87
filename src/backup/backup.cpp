#include "backup/backup.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "alerts/book.h"
#include "alerts/webhook_url.h"
#include "api/panel_client.h"
#include "automations/automation.h"
#include "backup/format.h"
#include "store/data_dir.h"
#include "store/layout.h"
#include "store/shortcuts.h"
#include "store/vault.h"
#include "util/text.h"
#include "util/user_files.h"

namespace vorn {

namespace {

constexpr const char* kNotBackup = "Ce fichier n'est pas une sauvegarde Vorn";
constexpr const char* kUnsupported = "Version de sauvegarde non prise en charge (mets Vorn à jour ?)";
constexpr const char* kCorrupt = "Sauvegarde corrompue";

std::string errno_text(int e) {
  return std::generic_category().message(e);
}

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::size_t passphrase_chars(std::string_view passphrase) {
  return valid_utf8(passphrase) ? char_count(passphrase) : passphrase.size();
}

}  // namespace

Result<std::string> read_backup_file(const std::string& path) {
  probe_folder(std::filesystem::path(path).parent_path().string());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("Lecture impossible : " + errno_text(errno));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxBackupFileBytes)
    return fail("Fichier trop volumineux pour une sauvegarde Vorn");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(kNotBackup);
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char chunk[65536];
  // Stops one byte past the limit: a file that grew after its size was read is refused unread beyond that.
  while (text.size() <= kMaxBackupFileBytes) {
    std::size_t want = std::min<std::size_t>(sizeof chunk, kMaxBackupFileBytes + 1 - text.size());
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail(kNotBackup);
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > kMaxBackupFileBytes) return fail("Fichier trop volumineux pour une sauvegarde Vorn");
  return text;
}

namespace {

// The bundle of a file's text, authenticated and decrypted; nothing is written.
Result<Bundle> open_backup_text(const std::string& text, std::string_view passphrase) {
  if (!valid_utf8(text)) return fail(kNotBackup);
  auto envelope = read_envelope(text);
  if (!envelope) return fail(kNotBackup);
  Envelope& e = *envelope;
  if (e.format != kBackupFormat) return fail(kNotBackup);
  if (e.version != kBackupVersion || e.kdf != kBackupKdf || e.cipher != kBackupCipher)
    return fail(kUnsupported);
  if (e.cost.m_kib > kMaxImportMemoryKib || e.cost.t > kMaxImportPasses || e.cost.p > kMaxImportLanes)
    return fail("Paramètres de dérivation hors limites");
  auto salt = base64_decode(e.salt);
  if (!salt) return fail(kCorrupt);
  auto nonce = base64_decode(e.nonce);
  if (!nonce) return fail(kCorrupt);
  auto data = base64_decode(e.data);
  if (!data) return fail(kCorrupt);
  if (nonce->size() != kBackupNonceBytes) return fail(kCorrupt);
  auto key = derive_backup_key(passphrase, *salt, e.cost);
  if (!key) return std::move(key).take_error();
  auto plain = open_backup(*data, *key, *nonce);
  if (!plain) return fail("Mot de passe incorrect ou fichier modifié");
  auto bundle = read_bundle(plain->view());
  if (!bundle) return fail(kCorrupt);
  return bundle;
}

// The checks of a whole bundle, in order; names are trimmed and URLs normalised in place.
Result<void> validate_bundle(const std::filesystem::path& dir, Bundle& b) {
  std::set<std::string> seen;
  for (auto& p : b.panels) {
    if (!seen.insert(p.profile.id).second) return fail("Sauvegarde invalide : panel en double");
    if (auto r = check_id(p.profile.id); !r) return r;
    std::string name(valid_utf8(p.profile.name) ? trim_white_space(p.profile.name) : p.profile.name);
    if (name.empty()) return fail("Sauvegarde invalide : panel sans nom");
    p.profile.name = std::move(name);
    auto url = normalize_base_url(p.profile.base_url);
    if (!url) return std::move(url).take_error();
    p.profile.base_url = std::move(*url);
    p.profile.has_admin = p.admin_key.has_value();
    if (auto r = check_layout(p.layout); !r) return r;
    if (auto r = check_shortcuts(p.shortcuts); !r) return r;
  }
  if (b.settings)
    if (auto r = check_settings(*b.settings); !r) return r;
  if (b.alerts) {
    if (auto r = validate_alert_book(*b.alerts); !r) return r;
    for (auto& [id, url] : b.webhook_urls) {
      auto hook = std::find_if(b.alerts->webhooks.begin(), b.alerts->webhooks.end(),
                               [&](const Webhook& w) { return w.id == id; });
      if (hook == b.alerts->webhooks.end()) return fail("Sauvegarde invalide : webhook inconnu");
      if (auto r = check_webhook_url(hook->kind, url); !r) return std::move(r).take_error();
    }
  }
  if (b.automations) {
    AlertBook local;
    const AlertBook* reference = b.alerts ? &*b.alerts : nullptr;
    if (!reference) {
      auto loaded = load_alert_book(dir);
      if (loaded) local = std::move(*loaded);
      reference = &local;
    }
    std::set<std::string> rule_ids, webhook_ids;
    for (auto& r : reference->rules) rule_ids.insert(r.id);
    for (auto& w : reference->webhooks) webhook_ids.insert(w.id);
    if (auto r = validate_automations(*b.automations, rule_ids, webhook_ids); !r) return r;
  }
  return {};
}

}  // namespace

Result<SealedBackup> seal_configuration(const std::filesystem::path& dir, std::string_view passphrase) {
  auto profiles = load_panels(dir);
  if (!profiles) return std::move(profiles).take_error();
  Bundle b;
  ExportCounts counts;
  for (auto& profile : *profiles) {
    BundlePanel p;
    p.profile = profile;
    if (auto key = read_key(profile.id, KeyKind::Client)) {
      p.client_key = std::move(*key);
      wipe_string(*key);
    } else {
      ++counts.without_key;
    }
    if (profile.has_admin) {
      if (auto key = read_key(profile.id, KeyKind::Admin)) {
        p.admin_key = std::move(*key);
        wipe_string(*key);
      }
    }
    p.profile.has_admin = p.admin_key.has_value();
    auto layout = load_layout(dir, profile.id);
    if (!layout) return std::move(layout).take_error();
    p.layout = std::move(*layout);
    auto shortcuts = load_shortcuts(dir, profile.id);
    if (!shortcuts) return std::move(shortcuts).take_error();
    p.shortcuts = std::move(*shortcuts);
    b.panels.push_back(std::move(p));
  }
  b.created_unix = unix_seconds_now();
  // A part that cannot be read goes as null, never as an empty value: an empty part would replace the good
  // one of the machine that imports the file.
  if (auto book = load_alert_book(dir)) {
    for (auto& w : book->webhooks) {
      if (auto url = read_key(w.id, KeyKind::Webhook)) {
        std::string& slot = b.webhook_urls[w.id];
        wipe_string(slot);
        slot = std::move(*url);
        wipe_string(*url);
      }
    }
    b.alerts = std::move(*book);
  }
  b.app_version = VORN_VERSION;
  if (auto settings = load_settings(dir)) b.settings = std::move(*settings);
  if (auto list = load_automations(dir)) b.automations = std::move(*list);

  if (passphrase_chars(passphrase) < kMinPassphraseChars)
    return fail("Le mot de passe doit faire au moins " + std::to_string(kMinPassphraseChars) + " caractères");

  auto plain = write_bundle(b);
  if (!plain) return std::move(plain).take_error();
  struct Wipe {
    std::string& s;
    ~Wipe() { wipe_string(s); }
  } wipe_plain{*plain};

  if (sodium_init() < 0) return fail("Aléa indisponible : libsodium ne démarre pas");
  std::string salt(kBackupSaltBytes, '\0');
  randombytes_buf(salt.data(), salt.size());
  std::string nonce(kBackupNonceBytes, '\0');
  randombytes_buf(nonce.data(), nonce.size());

  auto key = derive_backup_key(passphrase, salt, kExportCost);
  if (!key) return std::move(key).take_error();
  auto sealed = seal_backup(*plain, *key, nonce);
  if (!sealed) return std::move(sealed).take_error();

  Envelope e{std::string(kBackupFormat), kBackupVersion,
             std::string(kBackupKdf),    kExportCost,
             base64_encode(salt),        std::string(kBackupCipher),
             base64_encode(nonce),       base64_encode(*sealed)};
  auto text = write_envelope(e);
  if (!text) return std::move(text).take_error();
  counts.panels = b.panels.size();
  return SealedBackup{std::move(*text), counts};
}

Result<void> write_backup_file(const std::string& target, const std::string& text) {
  probe_folder(std::filesystem::path(target).parent_path().string());
  // Through a temporary file of its own beside the target: a link or a file of the user's under a fixed
  // name would otherwise be written through or lost.
  if (int e = replace_file_atomically(target, text)) return fail("Écriture impossible : " + errno_text(e));
  return {};
}

Result<ExportCounts> export_bundle(const std::filesystem::path& dir, std::string_view passphrase,
                                   const std::string& target) {
  auto sealed = seal_configuration(dir, passphrase);
  if (!sealed) return std::move(sealed).take_error();
  if (auto written = write_backup_file(target, sealed->text); !written)
    return std::move(written).take_error();
  return sealed->counts;
}

Result<ImportCounts> import_bundle(const std::string& path, std::string_view passphrase,
                                   const std::filesystem::path& dir) {
  auto text = read_backup_file(path);
  if (!text) return std::move(text).take_error();
  return import_backup_text(*text, passphrase, dir);
}

Result<ImportCounts> import_backup_text(const std::string& text, std::string_view passphrase,
                                        const std::filesystem::path& dir) {
  auto opened = open_backup_text(text, passphrase);
  if (!opened) return std::move(opened).take_error();
  Bundle& b = *opened;
  if (auto v = validate_bundle(dir, b); !v) return std::move(v).take_error();

  // panels.json stays locked from its reading until the last key is stored, so that a panel added or
  // removed meanwhile is neither lost nor left with a key.
  auto panels_lock = lock_data_file(dir, "panels.json");
  auto loaded = load_panels(dir);
  if (!loaded) return std::move(loaded).take_error();
  std::vector<PanelProfile> list = std::move(*loaded);

  // The order of the writes keeps every key with the address it was given for, whatever step fails and
  // wherever a crash stops the import: no key rides on a layout or a shortcut book, so those go first;
  // whatever the vault holds for a panel that is new or changes address goes before panels.json names that
  // address; the keys of the file go only once panels.json names the address they were given for. The
  // layouts and books go in one batch: each file is still replaced whole, with one flush of the folder.
  std::vector<DataFile> panel_files;
  for (auto& p : b.panels) {
    auto layout = layout_data_file(p.profile.id, p.layout);
    if (!layout) return std::move(layout).take_error();
    panel_files.push_back(std::move(*layout));
    auto shortcuts = shortcuts_data_file(p.profile.id, p.shortcuts);
    if (!shortcuts) return std::move(shortcuts).take_error();
    panel_files.push_back(std::move(*shortcuts));
  }
  if (auto r = write_atomic_files(dir, panel_files); !r) return std::move(r).take_error();
  ImportCounts counts;
  std::vector<const std::string*> cleared;
  for (auto& p : b.panels) {
    auto local =
        std::find_if(list.begin(), list.end(), [&](const PanelProfile& l) { return l.id == p.profile.id; });
    // A key stored under the id of a panel that panels.json does not list (an earlier import that failed)
    // was given for no address that this file names.
    if (local == list.end() || local->base_url != p.profile.base_url) cleared.push_back(&p.profile.id);
    if (local != list.end()) {
      *local = p.profile;
      ++counts.updated;
    } else {
      list.push_back(p.profile);
      ++counts.added;
    }
  }
  for (const std::string* id : cleared)
    for (KeyKind kind : {KeyKind::Client, KeyKind::Admin})
      if (auto r = remove_key(*id, kind); !r) return std::move(r).take_error();
  if (auto r = save_panels(dir, list); !r) return std::move(r).take_error();
  for (auto& p : b.panels) {
    if (p.client_key)
      if (auto r = store_key(p.profile.id, KeyKind::Client, *p.client_key); !r)
        return std::move(r).take_error();
    if (p.admin_key)
      if (auto r = store_key(p.profile.id, KeyKind::Admin, *p.admin_key); !r)
        return std::move(r).take_error();
  }
  panels_lock.unlock();

  if (b.settings)
    if (auto r = save_settings_file(dir, *b.settings); !r) return std::move(r).take_error();
  if (b.alerts) {
    auto lock = lock_data_file(dir, "alerts.json");
    // The book that the file replaces, for the URLs of the webhooks it drops; unreadable, there is none.
    auto old = load_alert_book(dir);
    // Put back when the book is not saved: the book in use may share a webhook id with the file's.
    WebhookUrlWrites written;
    for (auto& [id, url] : b.webhook_urls)
      if (auto r = written.store(id, url); !r) return written.finish(std::move(r)).take_error();
    if (auto r = written.finish(save_alert_book(dir, *b.alerts)); !r) return std::move(r).take_error();
    if (old) forget_dropped_webhooks(*old, *b.alerts);
  }
  if (b.automations) {
    auto lock = lock_data_file(dir, "automations.json");
    if (auto r = save_automations(dir, *b.automations); !r) return std::move(r).take_error();
  }
  return counts;
}

std::string export_reply(const ExportCounts& c) {
  return "{\"panels\":" + std::to_string(c.panels) + ",\"withoutKey\":" + std::to_string(c.without_key) + "}";
}

std::string import_reply(const ImportCounts& c) {
  return "{\"added\":" + std::to_string(c.added) + ",\"updated\":" + std::to_string(c.updated) + "}";
}

}  // namespace vorn
