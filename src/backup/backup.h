#pragma once
// The blocking work of a settings backup: export_bundle reads every store file and vault entry and writes
// one sealed ".vorn" file; import_bundle opens, authenticates and checks a whole file before it writes
// anything, then merges it into the data directory and the vault. Both run on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorn {

inline constexpr std::uint64_t kMaxBackupFileBytes = 20'971'520;  // 20 MiB
// The import's own bounds on the envelope's cost, tested before any key derivation.
inline constexpr std::uint32_t kMaxImportMemoryKib = 262'144;
inline constexpr std::uint32_t kMaxImportPasses = 10;
inline constexpr std::uint32_t kMaxImportLanes = 8;

struct ExportCounts {
  std::size_t panels = 0;
  std::size_t without_key = 0;  // panels whose client key the vault did not return
};

struct ImportCounts {
  std::size_t added = 0;
  std::size_t updated = 0;
};

// Writes the configuration of `dir` to `target` (already through check_backup_path) through a temporary
// file of its own beside it and one rename. The passphrase is used as given.
Result<ExportCounts> export_bundle(const std::filesystem::path& dir, std::string_view passphrase,
                                   const std::string& target);

// Merges the backup at `path` (already through check_backup_path) into `dir` and the vault.
Result<ImportCounts> import_bundle(const std::string& path, std::string_view passphrase,
                                   const std::filesystem::path& dir);

// {"panels":n,"withoutKey":n} and {"added":n,"updated":n}.
std::string export_reply(const ExportCounts& c);
std::string import_reply(const ImportCounts& c);

}  // namespace vorn
