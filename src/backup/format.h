#pragma once
// The ".vorn" settings backup: a small JSON envelope that names its format and its cryptographic
// parameters in clear and carries the whole configuration (the bundle) sealed with XChaCha20-Poly1305
// under a key that Argon2id derives from the user's passphrase. This module holds the pieces that export
// and import share: the path rule, the key derivation, sealing and opening, strict Base64, the envelope's
// reader and writer, and the bundle's records with their reader and writer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/book.h"
#include "automations/automation.h"
#include "store/layout.h"
#include "store/panels.h"
#include "store/settings.h"
#include "store/shortcuts.h"
#include "util/result.h"

namespace vorn {

inline constexpr std::string_view kBackupFormat = "vorn-backup";
inline constexpr std::uint32_t kBackupVersion = 1;
inline constexpr std::string_view kBackupKdf = "argon2id";
inline constexpr std::string_view kBackupCipher = "xchacha20poly1305";
inline constexpr std::size_t kBackupSaltBytes = 16;
inline constexpr std::size_t kBackupNonceBytes = 24;
inline constexpr std::size_t kBackupKeyBytes = 32;
inline constexpr std::size_t kBackupTagBytes = 16;
inline constexpr std::size_t kMinPassphraseChars = 10;

// Bytes that hold a secret (a key, a passphrase, a plaintext): wiped when they go.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : bytes_(n) {}
  explicit SecretBytes(std::string_view s);
  SecretBytes(SecretBytes&& o) noexcept;
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  void resize(std::size_t n);
  void wipe();

 private:
  std::vector<unsigned char> bytes_;
};

// Zeroes the whole buffer of `s` (its capacity, so that what a short move left behind goes too) and
// empties it.
void wipe_string(std::string& s);

struct Cost {
  std::uint32_t m_kib = 0;  // memory in KiB
  std::uint32_t t = 0;      // passes
  std::uint32_t p = 0;      // lanes

  bool operator==(const Cost&) const = default;
};
inline constexpr Cost kExportCost{65536, 3, 1};

struct Envelope {
  std::string format;
  std::uint32_t version = 0;
  std::string kdf;
  Cost cost;
  std::string salt;  // Base64
  std::string cipher;
  std::string nonce;  // Base64
  std::string data;   // Base64 of the ciphertext and its tag
};

struct BundlePanel {
  PanelProfile profile;
  std::optional<std::string> client_key;
  std::optional<std::string> admin_key;
  Layout layout;
  ShortcutBook shortcuts;

  // Wipes the keys, also what a move left behind in a short string's own buffer.
  ~BundlePanel();
  BundlePanel() = default;
  BundlePanel(BundlePanel&&) = default;
  BundlePanel& operator=(BundlePanel&&) = default;
};

struct Bundle {
  std::string app_version;
  std::uint64_t created_unix = 0;
  std::vector<BundlePanel> panels;
  std::optional<Settings> settings;  // nullopt: the backup carries none
  std::optional<AlertBook> alerts;
  std::map<std::string, std::string> webhook_urls;  // webhook id -> URL, ascending byte order
  std::optional<std::vector<Automation>> automations;

  // Wipes the URLs it holds (the panels wipe their keys).
  ~Bundle();
  Bundle() = default;
  Bundle(Bundle&&) = default;
  Bundle& operator=(Bundle&&) = default;
};

// The path to use (trimmed; with ".vorn" added when `add_extension` is set and the file name has none), or
// "Chemin de fichier invalide" / "Le fichier de sauvegarde doit avoir l'extension .vorn".
Result<std::string> check_backup_path(std::string_view path, bool add_extension);

// The 32-byte key for a passphrase (its bytes as given), a salt and a cost; "Paramètres de dérivation
// invalides : {}" for a cost outside Argon2's rules, "Dérivation de la clé impossible : {}" for a failed
// hash.
Result<SecretBytes> derive_backup_key(std::string_view passphrase, std::string_view salt, Cost cost);

// The associated data of every seal and open: the format's name and version ("vorn-backup/v1").
std::string backup_aad();

// Ciphertext with the tag appended; "Chiffrement impossible" beyond the cipher's length limit.
Result<std::string> seal_backup(std::string_view plaintext, const SecretBytes& key, std::string_view nonce);
// The plaintext, or nullopt when the tag does not match.
std::optional<SecretBytes> open_backup(std::string_view sealed, const SecretBytes& key,
                                       std::string_view nonce);

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Only the canonical form decodes: padding as it must be, no other character, unused bits zero.
std::optional<std::string> base64_decode(std::string_view text);

// The file's text (pretty JSON, two-space indentation, no final line break), or the writer's error text.
Result<std::string> write_envelope(const Envelope& e);
// The envelope of a file's text (white space around it allowed), or the reader's description.
Result<Envelope> read_envelope(std::string_view text);

// The compact JSON of a bundle, or the writer's error text. The caller wipes it after use.
Result<std::string> write_bundle(const Bundle& b);
// A bundle read by the rules of the data files, or the reader's description.
Result<Bundle> read_bundle(std::string_view text);

}  // namespace vorn
