#pragma once
// A server's backups on the panel: the list (every page, newest first), creation, the lock switch, restore
// and deletion. Answers are the page's JSON text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/json_read.h"
#include "util/result.h"

namespace vorn {

inline constexpr const char* kBackupTooLong = "Nom ou liste d'exclusions trop long";
inline constexpr const char* kPanelUnexpected = "Réponse inattendue du panel";

struct Backup {
  std::string uuid;
  std::string name;
  std::vector<std::string> ignored_files;
  std::uint64_t bytes = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> completed_at;
  bool is_successful = false;
  bool is_locked = false;
};

// The `attributes` of one backup, strictly: `uuid` required, the rest defaulted only when absent.
Backup read_backup(JsonIn& in);
// {"uuid","name","ignoredFiles","bytes","createdAt","completedAt","isSuccessful","isLocked"}
void backup_json(const Backup& b, std::string& out);
// Newest `created_at` first (compared byte by byte), undated ones last, ties in the panel's order.
void sort_backups(std::vector<Backup>& list);

Task<Result<std::string>> backups_list(const ApiClient& c, std::string identifier);
Task<Result<std::string>> backups_create(const ApiClient& c, std::string identifier, std::string name,
                                         std::string ignored, bool locked);
Task<Result<std::string>> backups_toggle_lock(const ApiClient& c, std::string identifier, std::string uuid);
// The server's identifier and the backup's uuid, each by the server-identifier rule.
Result<void> check_backup_ids(std::string_view identifier, std::string_view uuid);
Task<Result<void>> backups_restore(const ApiClient& c, std::string identifier, std::string uuid,
                                   bool truncate);
Task<Result<void>> backups_delete(const ApiClient& c, std::string identifier, std::string uuid);

}  // namespace vorn
