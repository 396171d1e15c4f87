#pragma once
// The data directory and its files: where they live, reading one, replacing one atomically, the lock that
// serialises a load-change-save of one file, and the identifier rule for names that enter file names,
// vault entries and server keys.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorn {

// $XDG_DATA_HOME/com.vorn.desktop (~/.local/share/com.vorn.desktop by default), resolved on every call,
// or the directory set by set_data_dir_override. Not created here.
Result<std::filesystem::path> data_dir();
// A fixed data directory for the whole process (the test host's --data-dir, tests), or a fixed failure
// (tests: a machine where none can be found); nullopt restores the default.
void set_data_dir_override(std::optional<Result<std::filesystem::path>> dir);

// The whole text of `name` in `dir`; nullopt when the file or a folder on its path does not exist; any
// other failure (bytes that are not UTF-8 included) gives its error text.
Result<std::optional<std::string>> read_data_file(const std::filesystem::path& dir, std::string_view name);

// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kFileNameMax = 255;

// Replaces the file `target` by `bytes`; its folder must exist and is never created or changed. The bytes go
// to a temporary file "<name>.<pid>-<n>.tmp" beside it (<name> cut short when the whole would pass the
// 255-byte limit of a file name), of this write alone (created exclusively, 0600: a link or another's file
// under that name is never written through), which is flushed to disk and renamed over the target; the
// rename is flushed too. Answers 0, or the errno of the failing step, after which no temporary file stays
// behind.
int replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Replaces `name` in `dir` by `bytes`, creating the directory (0700) when needed. The bytes go to a
// temporary file (0600) of this write alone, which is flushed to disk and then renamed over the file, and
// the rename is flushed too: a reader, or a crash at any moment, sees the old file or the new one whole, and
// once this answered success a crash no longer brings the old one back.
Result<void> write_atomic(const std::filesystem::path& dir, std::string_view name, std::string_view bytes);

// One file of write_atomic_files: its name in the directory and its whole new content.
struct DataFile {
  std::string name;
  std::string bytes;
};

// write_atomic for several files of `dir` at once, each replaced whole as write_atomic does and under its
// lock (lock_data_file), for about the cost of one: every temporary file is written and flushed to disk
// before the first rename, and the folder is flushed once after the last. A failure before the renames
// leaves every file as it was; one during them leaves the files before it replaced. No temporary file stays
// behind.
Result<void> write_atomic_files(const std::filesystem::path& dir, const std::vector<DataFile>& files);

// Removes what writes of earlier runs left behind when they were killed mid-way: the temporary files
// "<name>.<pid>-<n>.tmp" of processes that no longer run. A file of a running process (this one, or
// another copy of the program still writing) stays. Answers how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

// Held across a load, change and save of one data file, so that two changes in this process cannot lose
// one another. Recursive: a helper that saves may take it again. Never hold it across co_await.
std::unique_lock<std::recursive_mutex> lock_data_file(const std::filesystem::path& dir,
                                                      std::string_view name);

// 1 to 64 ASCII letters, digits and '-'; else "Identifiant invalide".
Result<void> check_id(std::string_view id);
bool is_valid_id(std::string_view id);

}  // namespace vorn
