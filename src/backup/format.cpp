/*
 * Encodes and decodes the ".vorn" backup format: a JSON envelope that holds the Argon2id cost, the
 * base64 salt and nonce, and the XChaCha20-Poly1305 ciphertext of a JSON bundle of panels, keys,
 * settings, alerts and automations. Sealing runs write_bundle, derive_backup_key, seal_backup and
 * then write_envelope; opening runs read_envelope, base64_decode, derive_backup_key, open_backup
 * and then read_bundle. SecretBytes and wipe_string zero key material before its memory is
 * released, and write_bundle reserves its buffer once so reallocation cannot scatter copies of
 * secrets. check_backup_path vets the path the user picks for the file.
 */
#include "backup/format.h"

#include <argon2.h>
#include <sodium.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "util/json_read.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr const char* kInvalidPath = "Chemin de fichier invalide";
constexpr const char* kWrongExtension = "Le fichier de sauvegarde doit avoir l'extension .vorn";

// Compares ASCII letters case-insensitively and every other byte, including UTF-8 lead and
// continuation bytes, exactly; so "Backup.VORN" passes the extension test but a lookalike
// non-ASCII letter does not.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Standard JSON escaping, written straight into `out` so that a secret leaves no temporary copy behind.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::size_t escaped_bound(std::string_view s) {
  return s.size() * 6 + 2;
}

void append_opt_secret(std::string& out, const std::optional<std::string>& s) {
  // An absent key is written as JSON null, which read_bundle_panel reads back through opt_string
  // as an empty optional.
  if (s)
    append_json_string(out, *s);
  else
    out += "null";
}

Cost read_cost(JsonIn& in) {
  // Only the u32 range is enforced here; the import's own bounds and Argon2's minimums are tested
  // later, in open_backup_text and derive_backup_key.
  Cost c;
  read_struct(
      in, "Cost",
      {{"m_kib", true,
        [&](JsonIn& j) { c.m_kib = static_cast<std::uint32_t>(j.unsigned_int(UINT32_MAX, "u32")); }},
       {"t", true, [&](JsonIn& j) { c.t = static_cast<std::uint32_t>(j.unsigned_int(UINT32_MAX, "u32")); }},
       {"p", true, [&](JsonIn& j) { c.p = static_cast<std::uint32_t>(j.unsigned_int(UINT32_MAX, "u32")); }}});
  return c;
}

Envelope read_envelope_record(JsonIn& in) {
  Envelope e;
  read_struct(
      in, "Envelope",
      {{"format", true, [&](JsonIn& j) { e.format = j.string(); }},
       {"version", true,
        [&](JsonIn& j) { e.version = static_cast<std::uint32_t>(j.unsigned_int(UINT32_MAX, "u32")); }},
       {"kdf", true, [&](JsonIn& j) { e.kdf = j.string(); }},
       {"cost", true, [&](JsonIn& j) { e.cost = read_cost(j); }},
       {"salt", true, [&](JsonIn& j) { e.salt = j.string(); }},
       {"cipher", true, [&](JsonIn& j) { e.cipher = j.string(); }},
       {"nonce", true, [&](JsonIn& j) { e.nonce = j.string(); }},
       {"data", true, [&](JsonIn& j) { e.data = j.string(); }}});
  return e;
}

BundlePanel read_bundle_panel(JsonIn& in) {
  BundlePanel p;
  read_struct(in, "BundlePanel",
              {{"profile", true, [&](JsonIn& j) { p.profile = read_panel_profile(j); }},
               {"client_key", false, [&](JsonIn& j) { p.client_key = j.opt_string(); }},
               {"admin_key", false, [&](JsonIn& j) { p.admin_key = j.opt_string(); }},
               {"layout", true, [&](JsonIn& j) { p.layout = read_layout(j); }},
               {"shortcuts", true, [&](JsonIn& j) { p.shortcuts = read_shortcut_book(j); }}});
  return p;
}

Bundle read_bundle_record(JsonIn& in) {
  Bundle b;
  read_struct(in, "Bundle",
              {{"app_version", true, [&](JsonIn& j) { b.app_version = j.string(); }},
               {"created_unix", true, [&](JsonIn& j) { b.created_unix = j.unsigned_int(UINT64_MAX, "u64"); }},
               {"panels", true,
                [&](JsonIn& j) {
                  // Cleared first so the list holds exactly the elements of the sequence that was
                  // read.
                  b.panels.clear();
                  read_seq(j, [&] { b.panels.push_back(read_bundle_panel(j)); });
                }},
               {"settings", false, [&](JsonIn& j) { b.settings = settings_from_bundle(j); }},
               {"alerts", false,
                [&](JsonIn& j) {
                  // An explicit null leaves the part absent. The import then keeps the importing
                  // machine's own book rather than replacing it with an empty one.
                  if (j.take_null())
                    b.alerts.reset();
                  else
                    b.alerts = read_alert_book(j);
                }},
               {"webhook_urls", false,
                [&](JsonIn& j) {
                  b.webhook_urls.clear();
                  // Keyed by webhook id; if an id repeats, the assignment keeps the last URL read.
                  read_map(j, [&](std::string id) { b.webhook_urls[std::move(id)] = j.string(); });
                }},
               {"automations", false, [&](JsonIn& j) {
                  if (j.take_null())
                    b.automations.reset();
                  else
                    b.automations = read_automation_list(j);
                }}});
  return b;
}

}  // namespace

SecretBytes::SecretBytes(std::string_view s) : bytes_(s.begin(), s.end()) {}

// The moved-from object is left empty, so only one object ever refers to the key's buffer.
SecretBytes::SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) {
  o.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  // The self-move check matters because wipe runs before the move: without it, the only copy of
  // the key would be zeroed.
  if (this != &o) {
    wipe();
    bytes_ = std::move(o.bytes_);
    o.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  wipe();
}

void SecretBytes::resize(std::size_t n) {
  // Shrinking only: growing could move the bytes and leave a copy behind.
  if (n < bytes_.size()) {
    sodium_memzero(bytes_.data() + n, bytes_.size() - n);
    bytes_.resize(n);
  }
}

void SecretBytes::wipe() {
  // The whole capacity is zeroed, not just the size, because bytes past the size may still hold
  // the tail of a longer earlier value.
  if (bytes_.capacity()) sodium_memzero(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

void wipe_string(std::string& s) {
  // clear keeps the zeroed buffer. A string that is reused, such as a webhook slot in
  // seal_configuration, is written into memory already wiped.
  if (s.capacity()) sodium_memzero(s.data(), s.capacity());
  s.clear();
}

BundlePanel::~BundlePanel() {
  // Only the two keys are zeroed; the member destructors that run afterwards free their buffers.
  if (client_key) wipe_string(*client_key);
  if (admin_key) wipe_string(*admin_key);
}

Bundle::~Bundle() {
  // The URLs are zeroed like keys; the ids are left as they are.
  for (auto& [id, url] : webhook_urls) wipe_string(url);
}

Result<std::string> check_backup_path(std::string_view path, bool add_extension) {
  // Whitespace is trimmed only from valid UTF-8, so invalid bytes are kept as given. A path that
  // cannot be inspected counts as not a directory, because the error code is ignored.
  std::string trimmed(valid_utf8(path) ? trim_white_space(path) : path);
  if (trimmed.empty()) return fail(kInvalidPath);
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::path(trimmed), ec)) return fail(kInvalidPath);

  std::string_view name(trimmed);
  // Only '/' separates components: "a/b.vorn" yields the name "b.vorn".
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  bool has_name = !name.empty() && name != "." && name != "..";
  auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension. With add_extension, ".vorn" becomes
  // ".vorn.vorn" and "save" becomes "save.vorn"; "x.txt" is refused, and so are "dir/" and "..".
  bool has_extension = has_name && dot != std::string_view::npos && dot != 0;
  if (has_extension) {
    if (ascii_iequals(name.substr(dot + 1), "vorn")) return trimmed;
    return fail(kWrongExtension);
  }
  if (!add_extension) return fail(kWrongExtension);
  // Nothing to add the extension to ("dir/", ".."): such a path cannot name the file to write.
  if (!has_name) return fail(kInvalidPath);
  return trimmed + ".vorn";
}

Result<SecretBytes> derive_backup_key(std::string_view passphrase, std::string_view salt, Cost cost) {
  auto invalid = [](int code) {
    return fail(std::string("Paramètres de dérivation invalides : ") + argon2_error_message(code));
  };
  // These tests mirror Argon2's own limits, so bad values from a file get a specific message
  // before any hashing starts.
  if (cost.m_kib < ARGON2_MIN_MEMORY) return invalid(ARGON2_MEMORY_TOO_LITTLE);
  if (cost.p == 0) return invalid(ARGON2_LANES_TOO_FEW);
  if (cost.p > ARGON2_MAX_LANES) return invalid(ARGON2_LANES_TOO_MANY);
  // Argon2 needs at least 8 KiB of memory per lane: p = 4 needs m_kib of at least 32. The product
  // is widened to 64 bits so it cannot wrap.
  if (static_cast<std::uint64_t>(cost.m_kib) < 8ull * cost.p) return invalid(ARGON2_MEMORY_TOO_LITTLE);
  if (cost.t == 0) return invalid(ARGON2_TIME_TOO_SMALL);

  // The key lives in SecretBytes, so it is zeroed whenever the Result is dropped.
  SecretBytes key(kBackupKeyBytes);
  int r = argon2id_hash_raw(cost.t, cost.m_kib, cost.p, passphrase.data(), passphrase.size(), salt.data(),
                            salt.size(), key.data(), key.size());
  if (r != ARGON2_OK)
    return fail(std::string("Dérivation de la clé impossible : ") + argon2_error_message(r));
  return key;
}

std::string backup_aad() {
  // The format name and version are bound as associated data, so a ciphertext only opens under the
  // format and version that this code writes.
  return std::string(kBackupFormat) + "/v" + std::to_string(kBackupVersion);
}

Result<std::string> seal_backup(std::string_view plaintext, const SecretBytes& key, std::string_view nonce) {
  // Sizes are checked before the library call: a wrong key or nonce length would otherwise read
  // past the buffers.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX ||
      key.size() != kBackupKeyBytes || nonce.size() != kBackupNonceBytes)
    return fail("Chiffrement impossible");
  std::string aad = backup_aad();
  // The ciphertext is the plaintext length plus the Poly1305 tag; resize then trims it to the
  // length the library reports.
  std::string out(plaintext.size() + kBackupTagBytes, '\0');
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          reinterpret_cast<unsigned char*>(out.data()), &written,
          reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
          reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nullptr,
          reinterpret_cast<const unsigned char*>(nonce.data()), key.data()) != 0)
    return fail("Chiffrement impossible");
  out.resize(written);
  return out;
}

std::optional<SecretBytes> open_backup(std::string_view sealed, const SecretBytes& key,
                                       std::string_view nonce) {
  // Anything shorter than a tag cannot authenticate, and it would make the output size below
  // underflow.
  if (sealed.size() < kBackupTagBytes || key.size() != kBackupKeyBytes || nonce.size() != kBackupNonceBytes)
    return std::nullopt;
  std::string aad = backup_aad();
  // Sized to the largest possible plaintext. The decrypted bundle stays in SecretBytes so it is
  // zeroed after parsing.
  SecretBytes out(sealed.size() - kBackupTagBytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          out.data(), &written, nullptr, reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
          reinterpret_cast<const unsigned char*>(aad.data()), aad.size(),
          reinterpret_cast<const unsigned char*>(nonce.data()), key.data()) != 0)
    return std::nullopt;
  out.resize(written);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // The encoded length reported by libsodium counts a terminating NUL, which is removed below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Padded base64 always has a length that is a multiple of 4. Each 4 characters give at most 3
  // bytes, so 24 characters reserve 18, and resize drops whatever the padding did not fill.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  // No characters to ignore and no end pointer: anything but the canonical form fails.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

Result<std::string> write_envelope(const Envelope& e) {
  // Refusing invalid UTF-8 keeps the emitted JSON well formed; base64 fields are plain ASCII in
  // any case.
  for (std::string_view s : {std::string_view(e.format), std::string_view(e.kdf), std::string_view(e.salt),
                             std::string_view(e.cipher), std::string_view(e.nonce), std::string_view(e.data)})
    if (!valid_utf8(s)) return fail("invalid UTF-8 in the backup envelope");
  auto str = [](std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
  };
  std::string out;
  // The ciphertext dominates the size; 256 bytes covers the remaining fields and layout.
  out.reserve(e.data.size() + 256);
  out += "{\n  \"format\": " + str(e.format) + ",\n";
  out += "  \"version\": " + std::to_string(e.version) + ",\n";
  out += "  \"kdf\": " + str(e.kdf) + ",\n";
  out += "  \"cost\": {\n";
  out += "    \"m_kib\": " + std::to_string(e.cost.m_kib) + ",\n";
  out += "    \"t\": " + std::to_string(e.cost.t) + ",\n";
  out += "    \"p\": " + std::to_string(e.cost.p) + "\n  },\n";
  out += "  \"salt\": " + str(e.salt) + ",\n";
  out += "  \"cipher\": " + str(e.cipher) + ",\n";
  out += "  \"nonce\": " + str(e.nonce) + ",\n";
  out += "  \"data\": ";
  append_json_string(out, e.data);
  out += "\n}";
  return out;
}

Result<Envelope> read_envelope(std::string_view text) {
  return read_text_as<Envelope>(text, read_envelope_record);
}

Result<std::string> write_bundle(const Bundle& b) {
  // The non-secret parts first, so that the whole text can be reserved at once: a buffer that grew while
  // keys were in it would leave copies of them in freed memory.
  std::string head;
  append_json_string(head, b.app_version);
  std::vector<std::string> profiles, layouts, books;
  // The 512 bytes cover the fixed field names and punctuation; each panel adds 96 for its own
  // field names.
  std::size_t bound = 512 + head.size();
  for (auto& p : b.panels) {
    std::string profile;
    panel_profile_json(p.profile, profile);
    profiles.push_back(std::move(profile));
    layouts.push_back(layout_json(p.layout));
    books.push_back(shortcut_book_json(p.shortcuts));
    bound += 96 + profiles.back().size() + layouts.back().size() + books.back().size();
    if (p.client_key) bound += escaped_bound(*p.client_key);
    if (p.admin_key) bound += escaped_bound(*p.admin_key);
  }
  std::string settings = "null";
  if (b.settings) {
    settings.clear();
    settings_json(*b.settings, settings);
  }
  std::string alerts = "null";
  if (b.alerts) {
    alerts = "{";
    write_rules(alerts, b.alerts->rules);
    write_webhooks(alerts, b.alerts->webhooks);
    alerts += '}';
  }
  std::string automations;
  write_bundle_automations(automations, b.automations ? &*b.automations : nullptr);
  bound += settings.size() + alerts.size() + automations.size();
  // The 2 extra bytes are the colon and the comma of each entry.
  for (auto& [id, url] : b.webhook_urls) bound += escaped_bound(id) + escaped_bound(url) + 2;

  std::string out;
  // This is the only reservation. Every append below stays within it, so the buffer holding the
  // keys is never reallocated.
  out.reserve(bound);
  out += "{\"app_version\":" + head;
  out += ",\"created_unix\":" + std::to_string(b.created_unix);
  out += ",\"panels\":[";
  for (std::size_t i = 0; i < b.panels.size(); ++i) {
    if (i) out += ',';
    out += "{\"profile\":";
    out += profiles[i];
    out += ",\"client_key\":";
    append_opt_secret(out, b.panels[i].client_key);
    out += ",\"admin_key\":";
    append_opt_secret(out, b.panels[i].admin_key);
    out += ",\"layout\":";
    out += layouts[i];
    out += ",\"shortcuts\":";
    out += books[i];
    out += '}';
  }
  out += "],\"settings\":";
  out += settings;
  out += ",\"alerts\":";
  out += alerts;
  out += ",\"webhook_urls\":{";
  bool first = true;
  for (auto& [id, url] : b.webhook_urls) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, id);
    out += ':';
    append_json_string(out, url);
  }
  out += "},";
  // write_bundle_automations writes its own field name and value, so no key text is added here.
  out += automations;
  out += '}';
  return out;
}

Result<Bundle> read_bundle(std::string_view text) {
  return read_text_as<Bundle>(text, read_bundle_record);
}

}  // namespace vorn
