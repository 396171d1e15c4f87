#pragma once
// API keys and webhook URLs live in the system's credential vault, one entry per secret, never in a file.
// Every operation goes to the vault; nothing is cached.
//
// Entries are named by the service "com.vorn.desktop" and a user name: the panel id (client key), the panel
// id + ":admin" (admin key), the webhook id + ":webhook" (webhook URL). The vault behind them is chosen once
// per process with set_vault: the Secret Service in the program, an in-memory one in tests and the test
// host. The operations block (the Secret Service is a D-Bus peer): call them from the blocking pool or from
// a quick command, never while holding a lock that the runtime needs.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorn {

enum class KeyKind { Client = 0, Admin = 1, Webhook = 2 };

inline constexpr std::string_view kVaultService = "com.vorn.desktop";

// One secret store. Implementations answer in the vault's own words; the messages users see are made by
// read_key, store_key and delete_key.
class Vault {
 public:
  enum class Status {
    Ok,
    Missing,      // no entry under this user name
    Unavailable,  // the store cannot be reached, or is locked
    Failed,       // any other failure
  };
  struct Answer {
    Status status = Status::Ok;
    std::string text;  // the secret for a successful get; else the vault's description of the failure
  };

  virtual ~Vault() = default;
  virtual Answer get(const std::string& user) = 0;
  virtual Answer set(const std::string& user, const std::string& secret) = 0;
  virtual Answer erase(const std::string& user) = 0;
};

// Process-wide choice of the vault; null until set.
void set_vault(std::shared_ptr<Vault> vault);
std::shared_ptr<Vault> vault();

// The entry's user name: the id, with ":admin" or ":webhook" for those kinds.
std::string vault_user(std::string_view id, KeyKind kind);

// The secret, or "Coffre indisponible : {}" / "Clé API introuvable dans le coffre : {}".
Result<std::string> read_key(std::string_view id, KeyKind kind);
// The secret, or nullopt when there is no entry; any other failure answers as read_key does.
Result<std::optional<std::string>> read_key_if_any(std::string_view id, KeyKind kind);
// Creates or replaces the entry; failures "Coffre indisponible : {}" / "Impossible d'enregistrer la clé :
// {}".
Result<void> store_key(std::string_view id, KeyKind kind, std::string_view secret);
// Deletes the entry; every failure, a missing entry included, is ignored.
void delete_key(std::string_view id, KeyKind kind);
// Deletes the entry where the caller must know that it is gone: a missing entry is no failure; a vault that
// cannot be reached or refuses answers "Coffre indisponible : {}".
Result<void> remove_key(std::string_view id, KeyKind kind);
// delete_key for the client kind, then the admin kind.
void delete_panel_keys(std::string_view panel_id);

}  // namespace vorn
