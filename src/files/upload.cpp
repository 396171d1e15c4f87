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
#include <filesystem>
#include <mutex>
#include <system_error>

#include "api/request.h"
#include "files/download.h"
#include "files/operations.h"
#include "files/paths.h"
#include "util/http.h"
#include "util/text.h"

namespace vorn {

namespace {

// What a streamed body answers to stop its request: libcurl's read-abort value, which the HTTP client hands
// back to libcurl unchanged; the request then fails as "error sending request".
constexpr std::size_t kAbortBody = 0x10000000;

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
  item.read = [bytes, offset, add = std::move(add)](char* buf, std::size_t len) -> Result<std::size_t> {
    std::size_t n = std::min({len, kUploadPiece, bytes->size() - *offset});
    if (n == 0) return std::size_t(0);
    std::memcpy(buf, bytes->data() + *offset, n);
    *offset += n;
    add(n);
    return n;
  };
  return item;
}

UploadItem file_item(std::string name, std::string path, std::uint64_t size, ProgressAdder add) {
  UploadItem item;
  item.name = std::move(name);
  item.size = size;
  auto file = std::make_shared<LocalFile>();
  file->path = std::move(path);
  item.read = [file, add = std::move(add)](char* buf, std::size_t len) -> Result<std::size_t> {
    if (file->fd < 0) {
      file->fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file->fd < 0) return fail(system_error_text(errno));
    }
    auto n = read_some(file->fd, buf, std::min(len, kUploadPiece));
    if (!n) return n;
    if (*n == 0) {
      ::close(file->fd);
      file->fd = -2;  // ended: never reopened
      return n;
    }
    add(*n);
    return n;
  };
  return item;
}

Result<std::uint64_t> local_upload_total(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return fail("Lecture impossible : " + system_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail("« " + p + " » est un dossier : compresse-le d'abord");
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
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("Lecture impossible : " + system_error_text(errno));
    struct stat st {};
    int rc = ::fstat(fd, &st);
    int err = errno;
    ::close(fd);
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

MultipartBody multipart_body(std::vector<UploadItem> items, const std::vector<std::string>& names,
                             std::string boundary) {
  struct Segment {
    std::string text;
    int item = -1;
  };
  struct State {
    std::vector<UploadItem> items;
    std::vector<Segment> segments;
    std::size_t seg = 0;
    std::uint64_t offset = 0;
    std::mutex mu;
    std::optional<std::string> failure;
  };
  auto st = std::make_shared<State>();
  MultipartBody body;
  body.boundary = std::move(boundary);
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string head = "--" + body.boundary +
                       "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
                       multipart_escape(names[i]) + "\"\r\n\r\n";
    body.length += head.size() + items[i].size + 2;
    st->segments.push_back({std::move(head)});
    st->segments.push_back({{}, static_cast<int>(i)});
    st->segments.push_back({"\r\n"});
  }
  std::string tail = "--" + body.boundary + "--\r\n";
  body.length += tail.size();
  st->segments.push_back({std::move(tail)});
  st->items = std::move(items);

  body.source = [st](char* buf, std::size_t len) -> std::size_t {
    auto stop = [&](std::string why) {
      std::lock_guard lk(st->mu);
      st->failure = std::move(why);
      return kAbortBody;
    };
    while (st->seg < st->segments.size()) {
      Segment& s = st->segments[st->seg];
      if (s.item < 0) {
        std::size_t n = std::min<std::size_t>(len, s.text.size() - st->offset);
        std::memcpy(buf, s.text.data() + st->offset, n);
        st->offset += n;
        if (st->offset == s.text.size()) {
          ++st->seg;
          st->offset = 0;
        }
        if (n > 0) return n;
        continue;
      }
      UploadItem& item = st->items[static_cast<std::size_t>(s.item)];
      std::uint64_t left = item.size - st->offset;
      if (left == 0) {
        // Exactly the announced size goes out: a file that grew since it was measured is refused.
        char probe;
        auto extra = item.read(&probe, 1);
        if (!extra) return stop("Envoi impossible : " + extra.error());
        if (*extra > 0)
          return stop("Lecture impossible : " + item.name + ": file changed size while being sent");
        ++st->seg;
        st->offset = 0;
        continue;
      }
      auto n = item.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(len, left)));
      if (!n) return stop("Envoi impossible : " + n.error());
      if (*n == 0) return stop("Lecture impossible : " + item.name + ": file changed size while being sent");
      st->offset += *n;
      return *n;
    }
    return 0;
  };
  body.failure = [st]() -> std::optional<std::string> {
    std::lock_guard lk(st->mu);
    return st->failure;
  };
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
