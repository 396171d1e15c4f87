#include "files/download.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <variant>

#include "api/records.h"
#include "api/request.h"
#include "files/operations.h"
#include "files/paths.h"
#include "util/text.h"
#include "util/url.h"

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

http::Request download_url_request(const ApiClient& c, const std::string& identifier, const std::string& file) {
  QueryPairs q;
  q.emplace_back("file", file);
  return get_request(files_url(c, identifier, "download"), std::move(q));
}

Task<TransferOutcome> download_work(Task<Result<std::string>> url_step, std::shared_ptr<http::Client> client,
                                    std::shared_ptr<PartFile> part, ProgressSetter progress) {
  auto url = co_await std::move(url_step);
  if (!url) co_return std::move(url).take_error();
  co_return co_await download_to_file(std::move(client), std::move(*url), std::move(part), std::move(progress));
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
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return fail(kBadDownloadDest);
  return {};
}

std::string download_label(std::string_view dest, std::string_view fallback) {
  std::string name = std::filesystem::path{std::string(dest)}.filename().string();
  if (name.empty() || !valid_utf8(name)) return std::string(fallback);
  return name;
}

PartFile::PartFile(std::string dest) : dest_(std::move(dest)) {}

PartFile::~PartFile() {
  std::lock_guard lk(mu_);
  close_locked();
}

void PartFile::close_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> PartFile::create() {
  std::lock_guard lk(mu_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char raw[6];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    std::string path = dest_ + "." + hex + ".part";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      path_ = std::move(path);
      return {};
    }
    if (errno != EEXIST) return fail(os_error(errno));
  }
  return fail(os_error(EEXIST));
}

Result<void> PartFile::write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  if (fd_ < 0) return fail(os_error(EBADF));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) return fail(os_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> PartFile::finish() {
  std::lock_guard lk(mu_);
  if (fd_ >= 0 && ::close(fd_) != 0) {
    fd_ = -1;
    return fail(os_error(errno));
  }
  fd_ = -1;
  if (::rename(path_.c_str(), dest_.c_str()) != 0) return fail(os_error(errno));
  path_.clear();
  return {};
}

void PartFile::remove() {
  std::lock_guard lk(mu_);
  close_locked();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

std::string PartFile::path() const {
  std::lock_guard lk(mu_);
  return path_;
}

Task<Result<std::uint64_t>> download_to_file(std::shared_ptr<http::Client> client, std::string url,
                                             std::shared_ptr<PartFile> part, ProgressSetter progress) {
  // Filled on the HTTP thread as the reply arrives; read here once the request is over.
  struct Sink {
    std::shared_ptr<PartFile> part;
    ProgressSetter progress;
    std::optional<std::uint64_t> total;
    std::uint64_t count = 0;
    bool opened = false;
    std::optional<std::string> write_error;
  };
  auto sink = std::make_shared<Sink>();
  sink->part = part;
  sink->progress = std::move(progress);

  http::Request req;
  req.method = "GET";
  req.url = std::move(url);
  req.on_head = [sink](const http::Response& head) {
    sink->total = announced_length(head);
    if (auto made = sink->part->create(); !made) {
      sink->write_error = made.error();
      return;
    }
    sink->opened = true;
    sink->progress(0, sink->total);
  };
  req.on_body = [sink](std::string_view piece) {
    if (sink->write_error) return false;
    if (auto w = sink->part->write(piece); !w) {
      sink->write_error = w.error();
      return false;
    }
    sink->count += piece.size();
    sink->progress(sink->count, sink->total);
    return true;
  };

  auto r = co_await client->send(std::move(req));
  auto failed = [&](std::string message) -> Result<std::uint64_t> {
    part->remove();
    return fail(std::move(message));
  };
  if (sink->write_error) co_return failed("Écriture impossible : " + *sink->write_error);
  if (!r) co_return failed("Téléchargement impossible : " + r.error());
  if (r->status < 200 || r->status > 299)
    co_return failed("Téléchargement refusé par le serveur (" + status_text(r->status) + ")");
  if (r->body_error) co_return failed("Téléchargement interrompu : " + *r->body_error);
  if (!sink->opened) co_return failed("Écriture impossible : " + os_error(EBADF));
  if (sink->total && sink->count != *sink->total)
    co_return failed("Téléchargement interrompu : " + std::string("request or response body error"));
  if (auto done = part->finish(); !done) co_return failed("Écriture impossible : " + done.error());
  co_return sink->count;
}

Task<TransferOutcome> download_transfer(std::shared_ptr<TransferHost> host, std::shared_ptr<Transfers> transfers,
                                        ApiClient client, std::string transfer_id, std::string dest,
                                        std::string label, Task<Result<std::string>> url_step) {
  auto progress = new_progress(host, transfer_id, std::nullopt);
  auto part = std::make_shared<PartFile>(dest);
  auto work = download_work(std::move(url_step), transfer_client(*client.http), part, progress_setter(progress));
  TransferOutcome outcome = co_await run_transfer(host, transfers, transfer_id, std::move(label),
                                                  TransferKind::Download, std::move(work));
  // A cancelled download leaves its part file where the work stopped.
  if (!outcome) part->remove();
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
