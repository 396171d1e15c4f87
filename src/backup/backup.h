#pragma once
// The blocking work of a settings backup: an export reads every store file and vault entry and seals them
// into the text of one ".vorn" file, then writes it; an import reads a whole file, then opens, authenticates
// and checks it before it writes anything, and merges it into the data directory and the vault. The store
// and the sealing run on the blocking pool; the user's file, which may sit on a network mount that never
// answers, is read and written on the user-files threads.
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

// The configuration of `dir` sealed with the passphrase (used as given): the text of a ".vorn" file.
struct SealedBackup {
  std::string text;
  ExportCounts counts;
};
Result<SealedBackup> seal_configuration(const std::filesystem::path& dir, std::string_view passphrase);

// Writes a sealed text to `target` (already through check_backup_path) through a temporary file of its own
// beside it and one rename. The target is the user's: call it on the user-files threads.
Result<void> write_backup_file(const std::string& target, const std::string& text);

// At most kMaxBackupFileBytes + 1 bytes of the file at `path`: enough to tell that it is too large, never
// more. The file is the user's: call it on the user-files threads.
Result<std::string> read_backup_file(const std::string& path);

// Merges a backup file's text into `dir` and the vault.
Result<ImportCounts> import_backup_text(const std::string& text, std::string_view passphrase,
                                        const std::filesystem::path& dir);

// Both steps of each on the calling thread: the seal and the write, the read and the merge.
Result<ExportCounts> export_bundle(const std::filesystem::path& dir, std::string_view passphrase,
                                   const std::string& target);
Result<ImportCounts> import_bundle(const std::string& path, std::string_view passphrase,
                                   const std::filesystem::path& dir);

// {"panels":n,"withoutKey":n} and {"added":n,"updated":n}.
std::string export_reply(const ExportCounts& c);
std::string import_reply(const ImportCounts& c);

}  // namespace vorn
