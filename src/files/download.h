#pragma once
// Downloads from the game daemon's signed addresses into a local file: the address read from the panel's
// reply, the download's own part file beside the destination (the destination is replaced only once the
// whole body arrived), and the transfer around it (progress, cancellation, notice).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/panel_client.h"
#include "files/part_file.h"
#include "files/transfers.h"
#include "util/asio_fwd.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

inline constexpr const char* kUnexpectedPanelReply = "Réponse inattendue du panel";
inline constexpr const char* kBadSignedUrl = "Adresse de transfert invalide renvoyée par le panel";
inline constexpr const char* kBadDownloadDest = "Emplacement de téléchargement invalide";

// A status as the daemon's refusals quote it: "404 Not Found", or the number and "<unknown status code>".
std::string status_with_reason(int status);
// The system's text of an errno value.
std::string system_error_text(int err);

// attributes.url of the panel's reply, an http or https address, exactly as the panel wrote it.
Result<std::string> parse_signed_url(const nlohmann::json& reply);

// A client for signed addresses: the panel client's settings without its total time limit, with a connect
// limit and a stall limit (no byte for 60 seconds) instead, since a transfer may rightly take hours.
std::shared_ptr<http::Client> transfer_client(const http::Client& panel);

// An absolute path that names no existing folder (a path whose metadata cannot be read passes). It looks at
// the user's folder: call it on the user-files threads.
Result<void> check_download_dest(std::string_view dest);
// The destination's last component when it is text, else `fallback`.
std::string download_label(std::string_view dest, std::string_view fallback);

// What a download holds in memory at most on its way to the disk, beside what is being written. The socket's
// own buffer keeps the link busy while the disk catches up, so a little is enough.
inline constexpr std::size_t kWriteAhead = 1024 * 1024;

// Streams `url` into the part file, then moves it onto the destination; the bytes written, or the message.
// The part file is created, written, moved and removed on the user-files threads, one step after the other;
// the HTTP thread only hands the bytes over, and the request pauses while kWriteAhead bytes wait for the
// disk.
Task<Result<std::uint64_t>> download_to_file(std::shared_ptr<http::Client> client, std::string url,
                                             std::shared_ptr<PartFile> part, ProgressSetter progress);

// One download as a transfer: `url_step` asks the panel for the signed address (its failure is the
// outcome), then the body streams into `dest`. The part file is gone after any failure, and so are the part
// files of earlier downloads of `dest` that were killed before they could remove theirs.
Task<TransferOutcome> download_transfer(std::shared_ptr<TransferHost> host,
                                        std::shared_ptr<Transfers> transfers, ApiClient client,
                                        std::string transfer_id, std::string dest, std::string label,
                                        Task<Result<std::string>> url_step);

// The signed address of one server file: identifier and path checked, then asked with the file wording.
Task<Result<std::string>> file_download_url(ApiClient c, std::string identifier, std::string path);

}  // namespace vorn
