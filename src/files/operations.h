#pragma once
// The file manager's requests to the panel: listing, reading and writing a file, and the changes (rename,
// move, delete, new folder, permissions, archive, unpack, fetch from an address). Each checks the server
// identifier and then its own arguments before anything is sent, sends one request with the file wording,
// and answers JSON text (an entry list, a file's text, an entry) or nothing.
#include <string>
#include <string_view>
#include <vector>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

inline constexpr std::uint64_t kEditorReadLimit = 5ull * 1024 * 1024;
inline constexpr std::uint64_t kWriteLimit = 10ull * 1024 * 1024;
inline constexpr std::size_t kBinaryProbe = 8192;

// Sends with the file manager's wording of 401, 403 and 404.
Task<Result<http::Response>> send_files(const ApiClient& c, http::Request req);

// The JSON array of the folder's entries, folders first.
Task<Result<std::string>> files_list(const ApiClient& c, std::string identifier, std::string dir);
// The file's text, as a JSON string.
Task<Result<std::string>> files_read(const ApiClient& c, std::string identifier, std::string path);
Task<Result<void>> files_write(const ApiClient& c, std::string identifier, std::string path,
                               std::string content);

Task<Result<void>> files_rename(const ApiClient& c, std::string identifier, std::string root, std::string from,
                                std::string to);
Task<Result<void>> files_move(const ApiClient& c, std::string identifier, std::string root,
                              std::vector<std::string> names, std::string dest);
Task<Result<void>> files_delete(const ApiClient& c, std::string identifier, std::string root,
                                std::vector<std::string> names);
Task<Result<void>> files_mkdir(const ApiClient& c, std::string identifier, std::string root, std::string name);
Task<Result<void>> files_chmod(const ApiClient& c, std::string identifier, std::string root,
                               std::vector<std::string> names, std::string mode);
// The archive's entry, as a JSON object.
Task<Result<std::string>> files_compress(const ApiClient& c, std::string identifier, std::string root,
                                         std::vector<std::string> names);
Task<Result<void>> files_decompress(const ApiClient& c, std::string identifier, std::string root,
                                    std::string name);
Task<Result<void>> files_pull(const ApiClient& c, std::string identifier, std::string url, std::string dir,
                              std::string filename);

// The move pairs of `names` from `root` into `dest` (both normalised), or the message of the first name
// that `dest` lies in.
Result<std::vector<std::pair<std::string, std::string>>> build_move_pairs(std::string_view root,
                                                                          std::string_view dest,
                                                                          const std::vector<std::string>& names);

}  // namespace vorn
