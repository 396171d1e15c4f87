#include "files/download.h"

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <variant>

#include "api/records.h"
#include "api/request.h"
#include "files/operations.h"
#include "files/paths.h"
#include "util/text.h"
#include "util/url.h"
#include "util/user_files.h"

namespace vorn {

std::string status_with_reason(int status) {
  auto phrase = http::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string system_error_text(int err) {
  return std::generic_category().message(err);
}

namespace {

std::string os_error(int err) {
  return system_error_text(err);
}

std::string status_text(int status) {
  return status_with_reason(status);
}

std::optional<std::uint64_t> announced_length(const http::Response& head) {
  if (head.header("transfer-encoding")) return std::nullopt;
  auto len = head.header("content-length");
  if (!len) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
  if (ec != std::errc() || end != len->data() + len->size()) return std::nullopt;
  return n;
}

http::Request download_url_request(const ApiClient& c, const std::string& identifier,
                                   const std::string& file) {
  QueryPairs q;
  q.emplace_back("file", file);
  return get_request(files_url(c, identifier, "download"), std::move(q));
}

Task<TransferOutcome> download_work(Task<Result<std::string>> url_step, std::shared_ptr<http::Client> client,
                                    std::shared_ptr<PartFile> part, ProgressSetter progress) {
  auto url = co_await std::move(url_step);
  if (!url) co_return std::move(url).take_error();
  co_return co_await download_to_file(std::move(client), std::move(*url), std::move(part),
                                      std::move(progress));
}

}  // namespace

Result<std::string> parse_signed_url(const nlohmann::json& v) {
  const nlohmann::json* attrs = v.is_object() ? reply::member(v, "attributes") : nullptr;
  const nlohmann::json* url = attrs && attrs->is_object() ? reply::member(*attrs, "url") : nullptr;
  if (!url || !url->is_string()) return fail(kUnexpectedPanelReply);
  const std::string& text = url->get_ref<const std::string&>();
  auto parsed = parse_web_url(text);
  const WebUrl* web = std::get_if<WebUrl>(&parsed);
  if (!web || (web->scheme != "http" && web->scheme != "https")) return fail(kBadSignedUrl);
  return text;
}

std::shared_ptr<http::Client> transfer_client(const http::Client& panel) {
  http::ClientOptions o = panel.options();
  o.timeout = std::chrono::milliseconds(0);
  o.connect_timeout = std::chrono::seconds(30);
  o.low_speed_bytes = 1;
  o.low_speed_time = std::chrono::seconds(60);
  return std::make_shared<http::Client>(std::move(o));
}

Result<void> check_download_dest(std::string_view dest) {
  std::filesystem::path p{std::string(dest)};
  if (!p.is_absolute()) return fail(kBadDownloadDest);
  probe_folder(p.parent_path().string());
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return fail(kBadDownloadDest);
  return {};
}

std::string download_label(std::string_view dest, std::string_view fallback) {
  std::string name = std::filesystem::path{std::string(dest)}.filename().string();
  if (name.empty() || !valid_utf8(name)) return std::string(fallback);
  return name;
}

namespace {

// The body travels to the disk in blocks of this size, made once per download and used again once written;
// a block is handed over when full, or after this long when the link is slow.
constexpr std::size_t kBlock = 256 * 1024;
constexpr std::chrono::milliseconds kWriteEvery{50};

// The disk side of one download. The HTTP thread copies the body into blocks; jobs on a lane of the
// user-files threads create the part file and write the full blocks, one after the other, in order. While
// kWriteAhead bytes wait for a job the request is paused, and the next job, as it takes them, opens it again:
// the link goes on while the disk writes.
class DiskWriter : public std::enable_shared_from_this<DiskWriter> {
 public:
  DiskWriter(std::shared_ptr<PartFile> part, ProgressSetter progress)
      : part_(std::move(part)),
        progress_(std::move(progress)),
        lane_(FileLane::make()),
        valve_(std::make_shared<http::Valve>()) {
    filling_.reserve(kBlock);
  }

  const std::shared_ptr<http::Valve>& valve() const { return valve_; }

  // HTTP thread: the head of a successful reply. The part file is created even for an empty body.
  void head(std::optional<std::uint64_t> total) {
    std::lock_guard lk(mu_);
    total_ = total;
    head_ = true;
    post_locked();
  }

  // HTTP thread: one piece of the body. A full block goes to the disk at once, a part of one a few times a
  // second, so that a fast link does not wake the lane for every piece and a slow one is still written.
  http::Flow take(std::string_view piece) {
    std::lock_guard lk(mu_);
    if (error_) return http::Flow::Stop;
    if (held_ >= kWriteAhead) {
      paused_ = true;
      post_locked();
      return http::Flow::Pause;
    }
    held_ += piece.size();
    while (!piece.empty()) {
      std::size_t n = std::min(piece.size(), kBlock - filling_.size());
      filling_.append(piece.substr(0, n));
      piece.remove_prefix(n);
      if (filling_.size() == kBlock) seal_locked();
    }
    if (!full_.empty() || std::chrono::steady_clock::now() - last_post_ >= kWriteEvery) post_locked();
    return http::Flow::Continue;
  }

  // On the lane, after the request: writes what is left. The first disk error, if any, is kept.
  void drain() { write_pending(true); }

  std::optional<std::string> error() const {
    std::lock_guard lk(mu_);
    return error_;
  }
  bool created() const { return created_; }
  std::uint64_t written() const { return written_; }
  std::optional<std::uint64_t> total() const {
    std::lock_guard lk(mu_);
    return total_;
  }
  const std::shared_ptr<FileLane>& lane() const { return lane_; }

 private:
  // The block being filled joins the full ones; the next one is a block already written, or a new one.
  void seal_locked() {
    full_.push_back(std::move(filling_));
    if (spare_.empty()) {
      filling_ = std::string();
      filling_.reserve(kBlock);
    } else {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }

  void post_locked() {
    if (posted_) return;
    posted_ = true;
    last_post_ = std::chrono::steady_clock::now();
    lane_->post([self = shared_from_this()] { self->write_pending(false); });
  }

  // On the lane: the full blocks, and the one being filled when none is full (a slow link) or at the end.
  void write_pending(bool all) {
    bool create = false;
    bool reopen = false;
    std::optional<std::uint64_t> total;
    {
      std::lock_guard lk(mu_);
      posted_ = false;
      if ((all || full_.empty()) && !filling_.empty()) seal_locked();
      writing_.swap(full_);
      for (auto& block : writing_) held_ -= block.size();
      reopen = std::exchange(paused_, false);
      create = head_ && !created_ && !error_;
      total = total_;
    }
    if (reopen) valve_->open();
    if (create) {
      if (auto made = part_->create(); !made) return failed(made.error());
      created_ = true;
      progress_(0, total);
    }
    for (auto& block : writing_) {
      if (auto w = part_->write(block); !w) return failed(w.error());
      written_ += block.size();
      {
        std::lock_guard lk(mu_);
        block.clear();
        spare_.push_back(std::move(block));
      }
      progress_(written_, total);
    }
    writing_.clear();
  }

  void failed(std::string why) {
    bool reopen = false;
    {
      std::lock_guard lk(mu_);
      if (!error_) error_ = std::move(why);
      full_.clear();
      filling_ = std::string();
      spare_.clear();
      reopen = std::exchange(paused_, false);
    }
    writing_.clear();
    // A paused request learns of the failure at its next piece.
    if (reopen) valve_->open();
  }

  std::shared_ptr<PartFile> part_;
  ProgressSetter progress_;
  std::shared_ptr<FileLane> lane_;
  std::shared_ptr<http::Valve> valve_;

  mutable std::mutex mu_;
  std::string filling_;             // the block the HTTP thread fills
  std::vector<std::string> full_;   // full blocks, not yet taken by a job
  std::vector<std::string> spare_;  // written blocks, empty, kept for the next ones
  std::size_t held_ = 0;            // bytes handed over and not yet taken by a job
  bool posted_ = false;             // a job is queued that will take `full_`
  std::chrono::steady_clock::time_point last_post_{};
  bool paused_ = false;  // the request waits for room
  bool head_ = false;
  std::optional<std::uint64_t> total_;
  std::optional<std::string> error_;

  // The lane's own.
  std::vector<std::string> writing_;
  bool created_ = false;
  std::uint64_t written_ = 0;
};

}  // namespace

Task<Result<std::uint64_t>> download_to_file(std::shared_ptr<http::Client> client, std::string url,
                                             std::shared_ptr<PartFile> part, ProgressSetter progress) {
  auto writer = std::make_shared<DiskWriter>(part, std::move(progress));
  http::Request req;
  req.method = "GET";
  req.url = std::move(url);
  req.valve = writer->valve();
  req.on_head = [writer](const http::Response& head) { writer->head(announced_length(head)); };
  req.on_body = [writer](std::string_view piece) { return writer->take(piece); };

  auto r = co_await client->send(std::move(req));
  // What the request did and what the disk did decide together; the file work stays on the lane, after
  // every write of this download.
  auto finish = on_lane(writer->lane(), [writer, part, r = std::move(r)]() -> Result<std::uint64_t> {
    writer->drain();
    auto failed = [&](std::string message) -> Result<std::uint64_t> {
      part->remove();
      return fail(std::move(message));
    };
    if (auto e = writer->error()) return failed("Écriture impossible : " + *e);
    if (!r) return failed("Téléchargement impossible : " + r.error());
    if (r->status < 200 || r->status > 299)
      return failed("Téléchargement refusé par le serveur (" + status_text(r->status) + ")");
    if (r->body_error) return failed("Téléchargement interrompu : " + *r->body_error);
    if (!writer->created()) return failed("Écriture impossible : " + os_error(EBADF));
    auto total = writer->total();
    if (total && writer->written() != *total)
      return failed("Téléchargement interrompu : " + std::string("request or response body error"));
    if (auto done = part->finish(); !done) return failed("Écriture impossible : " + done.error());
    return writer->written();
  });
  co_return co_await std::move(finish);
}

Task<TransferOutcome> download_transfer(std::shared_ptr<TransferHost> host,
                                        std::shared_ptr<Transfers> transfers, ApiClient client,
                                        std::string transfer_id, std::string dest, std::string label,
                                        Task<Result<std::string>> url_step) {
  auto progress = new_progress(host, transfer_id, std::nullopt);
  auto part = std::make_shared<PartFile>(dest);
  // Noted before any part file exists, so that a start-up after a kill knows where to look; and what killed
  // downloads of this destination left goes now.
  auto prepare = on_user_files([dest] {
    note_download_started(dest);
    remove_stale_parts(dest);
  });
  co_await std::move(prepare);
  auto work =
      download_work(std::move(url_step), transfer_client(*client.http), part, progress_setter(progress));
  TransferOutcome outcome = co_await run_transfer(host, transfers, transfer_id, std::move(label),
                                                  TransferKind::Download, std::move(work));
  // A cancelled download leaves its part file where the work stopped.
  auto settle = on_user_files([part, dest, failed = !outcome] {
    if (failed) part->remove();
    note_download_ended(dest);
  });
  co_await std::move(settle);
  co_return outcome;
}

Task<Result<std::string>> file_download_url(ApiClient c, std::string identifier, std::string path) {
  if (auto ok = check_server_identifier(identifier); !ok) co_return std::move(ok).take_error();
  auto file = normalize_remote_path(path);
  if (!file) co_return std::move(file).take_error();
  auto r = co_await send_files(c, download_url_request(c, identifier, *file));
  if (!r) co_return std::move(r).take_error();
  auto reply = read_json(*r);
  if (!reply) co_return std::move(reply).take_error();
  co_return parse_signed_url(*reply);
}

}  // namespace vorn
