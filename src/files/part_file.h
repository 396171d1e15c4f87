#pragma once
// A download's part file beside its destination, "<name>.<12 hex>.part", where <name> is the destination's
// name cut to keep the whole within the 255-byte limit of a file name. Each download creates its own
// exclusively, never through a link, and holds a lock on it for as long as it may write it; so a part file of
// that form that nobody holds was left by a download that was killed. Such stale part files are removed at
// the next download of their destination, and at start-up for every destination that a download was under
// way to (kept in "downloads.json" of the data directory while they run).
//
// Everything here is blocking work on the user's folders: call it on the user-files threads
// (util/user_files.h), never on the blocking pool.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorn {

// What precedes ".<12 hex>.part" in the part files of a destination named `name`: the name itself, or its
// first bytes (cut between characters) when the whole would pass kFileNameMax (store/data_dir.h).
std::string part_stem(std::string_view name);
// Whether `entry` is the name of a part file of a destination whose stem is `stem`.
bool is_part_name(std::string_view entry, std::string_view stem);

class PartFile {
 public:
  explicit PartFile(std::string dest);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Creates and locks a new part file; the error is the system's text. Refused once remove() was called.
  Result<void> create();
  Result<void> write(std::string_view bytes);
  // Closes the file and renames it onto the destination; the lock holds until the file has its new name.
  Result<void> finish();
  // Closes and removes the file this object created, if any; errors ignored. Nothing is created afterwards.
  void remove();
  std::string path() const;

 private:
  void close_locked();
  mutable std::mutex mu_;
  std::string dest_;
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  bool removed_ = false;
};

// Removes the part files of `dest` that no download holds; never follows a link and never touches a file
// that is not a regular file of the part files' form. Answers how many were removed, or nullopt when the
// destination's folder could not be opened and listed.
std::optional<std::size_t> remove_stale_parts(const std::string& dest);

// Notes in the data directory that a download to `dest` runs, or no longer runs in this process.
void note_download_started(const std::string& dest);
void note_download_ended(const std::string& dest);
// At start-up: removes the stale part files of every destination noted in the data directory `dir` by an
// earlier run, and forgets them, but for those whose folder cannot be looked at now; each destination as a
// job of its own on the user-files threads (the call returns once they are posted).
void sweep_noted_downloads(const std::filesystem::path& dir);

}  // namespace vorn
