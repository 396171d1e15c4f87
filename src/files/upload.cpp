#include "files/upload.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "api/request.h"
#include "files/download.h"
#include "files/operations.h"
#include "files/paths.h"
#include "util/http.h"
#include "util/text.h"
#include "util/user_files.h"

namespace vorn {

namespace {

std::string random_boundary() {
  std::string b;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t n = 0;
    randombytes_buf(&n, sizeof n);
    if (i) b += '-';
    b += fmt::format("{:016x}", n);
  }
  return b;
}

// One open local file, closed with the last piece or when the request is dropped.
struct LocalFile {
  std::string path;
  std::string folder;
  int fd = -1;
  ~LocalFile() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::size_t> read_some(int fd, char* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(system_error_text(errno));
  }
}

}  // namespace

std::string upload_too_big() {
  return fmt::format("Envoi trop volumineux (plus de {} Mo à la fois)", kUploadLimit / (1024 * 1024));
}

UploadItem chunk_body(std::string name, std::shared_ptr<const std::string> bytes, ProgressAdder add) {
  UploadItem item;
  item.name = std::move(name);
  item.size = bytes->size();
  auto offset = std::make_shared<std::size_t>(0);
  item.read = [bytes, offset](char* buf, std::size_t len) -> Result<std::size_t> {
    std::size_t n = std::min({len, kUploadPiece, bytes->size() - *offset});
    if (n == 0) return std::size_t(0);
    std::memcpy(buf, bytes->data() + *offset, n);
    *offset += n;
    return n;
  };
  item.report = std::move(add);
  return item;
}

namespace {

// Opens a local file for reading without ever waiting: a pipe or a device that took the path's place is
// refused instead of being waited on.
Result<int> open_regular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(system_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(system_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(kNotRegularFile);
  }
  return fd;
}

}  // namespace

UploadItem file_item(std::string name, std::string path, std::uint64_t size, ProgressAdder add) {
  UploadItem item;
  item.name = std::move(name);
  item.size = size;
  auto file = std::make_shared<LocalFile>();
  file->path = std::move(path);
  file->folder = std::filesystem::path(file->path).parent_path().string();
  item.read = [file](char* buf, std::size_t len) -> Result<std::size_t> {
    probe_folder(file->folder);
    if (file->fd == -1) {
      auto fd = open_regular(file->path);
      if (!fd) return std::move(fd).take_error();
      file->fd = *fd;
    }
    if (file->fd < 0) return std::size_t(0);
    auto n = read_some(file->fd, buf, std::min(len, kUploadPiece));
    if (!n) return n;
    if (*n == 0) {
      ::close(file->fd);
      file->fd = -2;  // ended: never reopened
      return n;
    }
    return n;
  };
  item.report = std::move(add);
  return item;
}

Result<std::uint64_t> local_upload_total(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const auto& p : paths) {
    probe_folder(std::filesystem::path(p).parent_path().string());
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return fail("Lecture impossible : " + system_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail("« " + p + " » est un dossier : compresse-le d'abord");
    if (!S_ISREG(st.st_mode)) return fail(std::string("Lecture impossible : ") + kNotRegularFile);
    total += static_cast<std::uint64_t>(st.st_size);
  }
  // Tested before any file is opened, so a huge file is never read.
  if (total > kUploadLimit) return fail(upload_too_big());
  return total;
}

Result<std::vector<UploadItem>> local_upload_items(const std::vector<std::string>& paths, ProgressAdder add) {
  std::vector<UploadItem> items;
  items.reserve(paths.size());
  for (const auto& p : paths) {
    std::string name = std::filesystem::path(p).filename().string();
    if (name.empty() || name == "." || name == ".." || !valid_utf8(name))
      return fail("Nom de fichier invalide");
    // Opened and measured now; read again when its turn comes, and held to the size measured here.
    probe_folder(std::filesystem::path(p).parent_path().string());
    auto fd = open_regular(p);
    if (!fd) return fail("Lecture impossible : " + fd.error());
    struct stat st {};
    int rc = ::fstat(*fd, &st);
    int err = errno;
    ::close(*fd);
    if (rc != 0) return fail("Lecture impossible : " + system_error_text(err));
    items.push_back(file_item(std::move(name), p, static_cast<std::uint64_t>(st.st_size), add));
  }
  return items;
}

std::string upload_label(const std::vector<std::string>& paths) {
  if (paths.size() == 1) return std::filesystem::path(paths[0]).filename().string();
  return fmt::format("{} fichiers", paths.size());
}

Result<std::string> read_header(const std::optional<std::string>& value, std::string_view name) {
  if (!value) return fail(fmt::format("En-tête manquant : {}", name));
  for (unsigned char ch : *value)
    if ((ch < 0x20 || ch > 0x7E) && ch != '\t') return fail(fmt::format("En-tête manquant : {}", name));
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::string out;
  const std::string& v = *value;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
      out += static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  if (!valid_utf8(out)) return fail(fmt::format("En-tête invalide : {}", name));
  return out;
}

std::string multipart_escape(std::string_view name) {
  std::string out;
  for (char ch : name) {
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  return out;
}

namespace {

struct Segment {
  std::string text;
  int item = -1;  // the bytes of this item instead of `text`
};

// The body read ahead. A job on a lane of the user-files threads reads the items (and lays the framing around
// them) into pieces, up to kReadAhead bytes ahead; the HTTP thread takes the pieces, reports the items'
// bytes as it takes them, and pauses the request when nothing is ready, which the job undoes once it is.
class BodyPump : public std::enable_shared_from_this<BodyPump> {
 public:
  BodyPump(std::vector<UploadItem> items, std::vector<Segment> segments)
      : items_(std::move(items)),
        segments_(std::move(segments)),
        lane_(FileLane::make()),
        valve_(std::make_shared<http::Valve>()) {}

  const std::shared_ptr<http::Valve>& valve() const { return valve_; }

  // HTTP thread.
  std::size_t take(char* buf, std::size_t len) {
    std::vector<std::pair<int, std::size_t>> taken;
    std::size_t n = 0;
    {
      std::lock_guard lk(mu_);
      if (ready_.empty()) {
        if (failure_) return http::kSourceAbort;
        if (ended_) return 0;
        paused_ = true;
        start_locked();
        return http::kSourcePause;
      }
      while (n < len && !ready_.empty()) {
        Piece& p = ready_.front();
        std::size_t k = std::min(len - n, p.size - p.at);
        std::memcpy(buf + n, p.data() + p.at, k);
        p.at += k;
        n += k;
        if (p.item >= 0 && k > 0) taken.emplace_back(p.item, k);
        if (p.at == p.size) {
          if (p.buf) spare_.push_back(std::move(p.buf));
          ready_.pop_front();
        }
      }
      ready_bytes_ -= n;
      if (ready_bytes_ <= kReadAhead / 2) start_locked();
    }
    for (auto [item, k] : taken) {
      const ProgressAdder& report = items_[static_cast<std::size_t>(item)].report;
      if (report) report(k);
    }
    return n;
  }

  std::optional<std::string> failure() const {
    std::lock_guard lk(mu_);
    return failure_;
  }

  void stop() {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }

 private:
  // A piece of an item's bytes in a buffer of kUploadPiece bytes (reused once taken), or of the framing.
  struct Piece {
    std::unique_ptr<char[]> buf;
    std::string text;
    std::size_t size = 0;
    std::size_t at = 0;
    int item = -1;
    const char* data() const { return buf ? buf.get() : text.data(); }
  };
  enum class Made { Piece, End, Failed };

  void start_locked() {
    if (filling_ || ended_ || failure_ || stopped_) return;
    filling_ = true;
    lane_->post([self = shared_from_this()] { self->fill(); });
  }

  // On the lane. The paused request is let go once half of what is read ahead is ready (or all there is),
  // not for every piece, so that the two threads do not take turns piece by piece.
  void fill() {
    std::unique_ptr<char[]> spare;
    for (;;) {
      bool done = false, reopen = false;
      {
        std::lock_guard lk(mu_);
        if (stopped_ || ended_ || failure_ || ready_bytes_ >= kReadAhead) {
          filling_ = false;
          if (spare) spare_.push_back(std::move(spare));
          done = true;
          reopen = paused_ && !stopped_;
          paused_ = false;
        } else if (!spare && !spare_.empty()) {
          spare = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      if (done) {
        if (reopen) valve_->open();
        return;
      }
      Piece p;
      std::string why;
      Made made = make(p, spare, why);
      {
        std::lock_guard lk(mu_);
        if (made == Made::Failed) {
          failure_ = std::move(why);
        } else if (made == Made::End) {
          ended_ = true;
        } else {
          ready_bytes_ += p.size;
          ready_.push_back(std::move(p));
        }
        if (paused_ && (made != Made::Piece || ready_bytes_ >= kReadAhead / 2)) {
          reopen = true;
          paused_ = false;
        }
      }
      if (reopen) valve_->open();
    }
  }

  // On the lane: the next piece of the body (an item's bytes go into `spare`, or a new buffer), its end,
  // or why it cannot go on.
  Made make(Piece& out, std::unique_ptr<char[]>& spare, std::string& why) {
    while (seg_ < segments_.size()) {
      Segment& s = segments_[seg_];
      if (s.item < 0) {
        out.text = s.text;
        out.size = out.text.size();
        ++seg_;
        if (out.size == 0) continue;
        return Made::Piece;
      }
      UploadItem& item = items_[static_cast<std::size_t>(s.item)];
      std::uint64_t left = item.size - offset_;
      if (left == 0) {
        // Exactly the announced size goes out: a file that grew since it was measured is refused.
        char probe;
        auto extra = item.read(&probe, 1);
        if (!extra) {
          why = "Envoi impossible : " + extra.error();
          return Made::Failed;
        }
        if (*extra > 0) {
          why = "Lecture impossible : " + item.name + ": file changed size while being sent";
          return Made::Failed;
        }
        ++seg_;
        offset_ = 0;
        continue;
      }
      if (!spare) spare = std::make_unique_for_overwrite<char[]>(kUploadPiece);
      auto n = item.read(spare.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kUploadPiece, left)));
      if (!n) {
        why = "Envoi impossible : " + n.error();
        return Made::Failed;
      }
      if (*n == 0) {
        why = "Lecture impossible : " + item.name + ": file changed size while being sent";
        return Made::Failed;
      }
      out.buf = std::move(spare);
      out.size = *n;
      out.item = s.item;
      offset_ += *n;
      return Made::Piece;
    }
    return Made::End;
  }

  // Read by the HTTP thread only for the items' reports, which never change.
  std::vector<UploadItem> items_;
  // The lane's own.
  std::vector<Segment> segments_;
  std::size_t seg_ = 0;
  std::uint64_t offset_ = 0;
  std::shared_ptr<FileLane> lane_;
  std::shared_ptr<http::Valve> valve_;

  mutable std::mutex mu_;
  std::deque<Piece> ready_;
  std::vector<std::unique_ptr<char[]>> spare_;  // buffers of pieces already taken
  std::size_t ready_bytes_ = 0;
  bool filling_ = false;  // a job is queued or running
  bool paused_ = false;   // the request waits for a piece
  bool ended_ = false;
  bool stopped_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

MultipartBody multipart_body(std::vector<UploadItem> items, const std::vector<std::string>& names,
                             std::string boundary) {
  MultipartBody body;
  body.boundary = std::move(boundary);
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string head = "--" + body.boundary +
                       "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
                       multipart_escape(names[i]) + "\"\r\n\r\n";
    body.length += head.size() + items[i].size + 2;
    segments.push_back({std::move(head)});
    segments.push_back({{}, static_cast<int>(i)});
    segments.push_back({"\r\n"});
  }
  std::string tail = "--" + body.boundary + "--\r\n";
  body.length += tail.size();
  segments.push_back({std::move(tail)});
  auto pump = std::make_shared<BodyPump>(std::move(items), std::move(segments));
  body.valve = pump->valve();
  body.source = [pump](char* buf, std::size_t len) { return pump->take(buf, len); };
  body.failure = [pump] { return pump->failure(); };
  body.stop = [pump] { pump->stop(); };
  return body;
}

namespace {

http::Request upload_url_request(const ApiClient& c, const std::string& identifier) {
  http::Request req;
  req.method = "GET";
  req.url = files_url(c, identifier, "upload");
  return req;
}

// The POST of one multipart body to a signed address, into `folder`.
http::Request upload_request(const std::string& url, const std::string& folder, const MultipartBody& body) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.query.emplace_back("directory", folder);
  req.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + body.boundary});
  req.body_source = body.source;
  req.body_size = body.length;
  req.valve = body.valve;
  // The daemon's answer is not read: only an error's first bytes are kept, and nothing of a body that never
  // ends holds the upload.
  req.max_body = http::kErrorBodyLimit;
  return req;
}

Task<Result<std::string>> upload_url(const ApiClient& c, const std::string& identifier) {
  auto r = co_await send_files(c, upload_url_request(c, identifier));
  if (!r) co_return std::move(r).take_error();
  auto reply = read_json(*r);
  if (!reply) co_return std::move(reply).take_error();
  co_return parse_signed_url(*reply);
}

Task<TransferOutcome> upload_work(ApiClient client, std::string identifier, std::string dir,
                                  std::vector<UploadItem> batch) {
  if (auto ok = check_server_identifier(identifier); !ok) co_return std::move(ok).take_error();
  auto folder = normalize_remote_path(dir);
  if (!folder) co_return std::move(folder).take_error();
  if (batch.empty()) co_return std::uint64_t(0);
  std::uint64_t total = 0;
  for (const auto& item : batch) total += item.size;
  if (total > kUploadLimit) co_return fail(upload_too_big());
  std::vector<std::string> names;
  names.reserve(batch.size());
  for (const auto& item : batch) {
    auto name = check_entry_name(item.name);
    if (!name) co_return std::move(name).take_error();
    // A line break cannot travel inside a part's header.
    if (name->find_first_of("\r\n") != std::string::npos)
      co_return fail("Nom invalide : « " + item.name + " »");
    names.push_back(std::move(*name));
  }
  auto sender = transfer_client(*client.http);
  for (std::size_t first = 0; first < batch.size(); first += kFilesPerRequest) {
    std::size_t last = std::min(batch.size(), first + kFilesPerRequest);
    auto url = co_await upload_url(client, identifier);
    if (!url) co_return std::move(url).take_error();
    std::vector<UploadItem> items(std::make_move_iterator(batch.begin() + first),
                                  std::make_move_iterator(batch.begin() + last));
    std::vector<std::string> part_names(names.begin() + first, names.begin() + last);
    MultipartBody body = multipart_body(std::move(items), part_names, random_boundary());
    // However the request ends (a cancellation included), nothing more is read ahead for it.
    struct StopReading {
      std::function<void()> stop;
      ~StopReading() { stop(); }
    } stop_reading{body.stop};
    auto r = co_await sender->send(upload_request(*url, *folder, body));
    if (auto why = body.failure()) co_return fail(*why);
    if (!r) co_return fail("Envoi impossible : " + r.error());
    if (r->status < 200 || r->status > 299)
      co_return fail("Envoi refusé par le serveur (" + status_with_reason(r->status) + ")");
  }
  co_return static_cast<std::uint64_t>(batch.size());
}

}  // namespace

Task<TransferOutcome> upload_files(std::shared_ptr<TransferHost> host, std::shared_ptr<Transfers> transfers,
                                   ApiClient client, std::string identifier, std::string dir,
                                   std::vector<UploadItem> batch, std::string transfer_id,
                                   std::string label) {
  co_return co_await run_transfer(
      std::move(host), std::move(transfers), std::move(transfer_id), std::move(label), TransferKind::Upload,
      upload_work(std::move(client), std::move(identifier), std::move(dir), std::move(batch)));
}

}  // namespace vorn
