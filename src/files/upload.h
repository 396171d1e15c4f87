#pragma once
// Uploads into a server's folder through the game daemon's signed upload address: the items of a batch
// (local files read 64 KiB at a time as the HTTP client sends, or bytes the page read), the multipart body
// whose length is known before it starts, and the transfer around it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/panel_client.h"
#include "files/transfers.h"
#include "util/asio_fwd.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

inline constexpr std::uint64_t kUploadLimit = 512ull * 1024 * 1024;
inline constexpr std::size_t kUploadPiece = 65536;
// The daemon takes at most this many files in one request; a larger batch goes out in several.
inline constexpr std::size_t kFilesPerRequest = 1000;

struct UploadItem {
  std::string name;
  std::uint64_t size = 0;
  // Reads at most `len` bytes into `buf`: the count (0 at the end), or the system's error text. Called on
  // the user-files threads (util/user_files.h), one piece after the other; it may block.
  std::function<Result<std::size_t>(char* buf, std::size_t len)> read;
  // Told each count of the item's bytes as the HTTP client takes them, just before they are sent.
  ProgressAdder report;
};

// The most of a body read ahead of the HTTP client.
inline constexpr std::size_t kReadAhead = 2 * 1024 * 1024;

std::string upload_too_big();

// An item whose pieces are slices of one shared buffer, each reported to `add` as it is taken.
UploadItem chunk_body(std::string name, std::shared_ptr<const std::string> bytes, ProgressAdder add);
// An item read from a local file, opened when its turn comes (a file that is no longer a regular file is
// refused then, without waiting on it).
UploadItem file_item(std::string name, std::string path, std::uint64_t size, ProgressAdder add);

// What a local path that names neither a regular file nor a folder (a pipe, a socket, a device) is refused
// with after "Lecture impossible : ": nothing is opened, so that nothing waits on a writer that never comes.
inline constexpr const char* kNotRegularFile = "not a regular file";

// Blocking work on the user's files, for the user-files threads:
// The total size of local files to upload: "Lecture impossible : {e}" for a path that cannot be read or is
// not a regular file, "« {path} » est un dossier : compresse-le d'abord" for a folder, the size refusal over
// 512 MiB.
Result<std::uint64_t> local_upload_total(const std::vector<std::string>& paths);
// The items of local files: each name is the path's last component ("Nom de fichier invalide" without
// one); each file is opened and measured now ("Lecture impossible : {e}").
Result<std::vector<UploadItem>> local_upload_items(const std::vector<std::string>& paths, ProgressAdder add);
// The name of the one file, or "{n} fichiers".
std::string upload_label(const std::vector<std::string>& paths);

// A request header's value, percent-decoded: "En-tête manquant : {name}" when absent or holding a byte
// outside visible ASCII (tab allowed), "En-tête invalide : {name}" when the decoded bytes are not UTF-8.
Result<std::string> read_header(const std::optional<std::string>& value, std::string_view name);

// The file name as the part's header carries it: '\' and '"' escaped with a backslash.
std::string multipart_escape(std::string_view name);

// The multipart/form-data body of a batch: its boundary, its exact length, and the source that streams it.
// The items are read ahead, at most kReadAhead bytes, on the user-files threads; the source (on the HTTP
// thread) only takes what is there, and pauses the request through `valve` while nothing is.
struct MultipartBody {
  std::string boundary;
  std::uint64_t length = 0;
  std::function<std::size_t(char* buf, std::size_t len)> source;
  std::shared_ptr<http::Valve> valve;
  // Set when an item could not be read or did not have its announced size.
  std::function<std::optional<std::string>()> failure;
  // Stops the reading ahead: the request is over.
  std::function<void()> stop;
};
MultipartBody multipart_body(std::vector<UploadItem> items, const std::vector<std::string>& names,
                             std::string boundary);

// Sends the batch into `dir` of the server as a transfer; the number of files sent, or the message.
Task<TransferOutcome> upload_files(std::shared_ptr<TransferHost> host, std::shared_ptr<Transfers> transfers,
                                   ApiClient client, std::string identifier, std::string dir,
                                   std::vector<UploadItem> batch, std::string transfer_id, std::string label);

}  // namespace vorn
