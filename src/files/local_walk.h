#pragma once
// Folders dropped on the files tab from the desktop. The program's web view hands the page the dropped
// items' local paths only, so the walk that the page does over a browser's folder entries is done here:
// every file below the dropped items with its relative path (the dropped item's name, then "/" and the
// names below it) and size, and the folders that hold nothing, stopping once more files are held than a
// folder upload takes. The page then plans and sends the upload as for any dropped folder.
#include <cstdint>
#include <string>
#include <vector>

#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

// A folder upload takes at most this many files; the walk stops collecting past it.
inline constexpr std::size_t kFolderUploadMaxFiles = 2000;

struct LocalWalkFile {
  std::string rel;   // the dropped item's name, then "/" and the names below it
  std::string path;  // the local path, for the upload of that one file
  std::uint64_t size = 0;
};

struct LocalWalk {
  bool folder = false;  // one of the dropped items is a folder
  std::vector<LocalWalkFile> files;
  std::vector<std::string> empty;  // relative paths of folders that hold nothing to send
  bool over = false;               // more than kFolderUploadMaxFiles files: the walk stopped early
};

// Walks the dropped paths in their order, each folder's entries by name. Links are followed, a folder
// that is already one of its own parents is skipped (a loop), and anything that is neither a file nor a
// folder (a pipe, a device, a dangling link) is left out: reading a pipe would never end. Fails with
// "« {path} » : {error}" when a dropped item or a folder cannot be read, and with
// "« {path} » : Nom de fichier invalide" for a name that is not UTF-8 text.
Result<LocalWalk> walk_local(const std::vector<std::string>& paths);

// {"folder","files":[{"rel","path","size"}],"empty":[...],"over"}
std::string local_walk_json(const LocalWalk& w);

// walk_local on the user-files threads (util/user_files.h), answered as its JSON text.
Task<Result<std::string>> walk_local_task(std::vector<std::string> paths);

}  // namespace vorn
