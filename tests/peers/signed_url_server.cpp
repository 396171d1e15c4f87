#include "peers/signed_url_server.h"

#include <sodium.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

namespace vorn::test {

namespace asio = boost::asio;
using asio::ip::tcp;

// Byte at absolute position p is 'a' + (p*7 % 26), so a piece started at any offset continues the
// same stream; offsets 0..4 give "ahovc", repeating every 26 bytes.
std::string signed_pattern(std::uint64_t offset, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + ((offset + i) * 7 % 26));
  return s;
}

// Returns the first match only; session lowercases stored names, so callers must ask in lowercase.
std::optional<std::string> SignedRequest::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

namespace {

// Size of each body write, of each upload read, and of each long_answer chunk.
constexpr std::size_t kPiece = 65536;
// Per-part cap on kept upload bytes (16 MiB); the part's size keeps counting past it.
constexpr std::size_t kKeptBytes = 16u << 20;

// '+' becomes a space and %XX becomes the byte with that hex value; everything else is copied.
std::string decode(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      r += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      r += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// Splits on '&', then at the first '='; a key without '=' maps to "", and for a repeated key the
// last value wins.
std::map<std::string, std::string> query_params(std::string_view q) {
  std::map<std::string, std::string> m;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    m[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return m;
}

// A quoted parameter of a part header: the raw text between the quotes and its unescaped form.
bool quoted_param(const std::string& headers, const std::string& key, std::string& raw, std::string& value) {
  // Requiring the match at the start or after a space or ';' keeps a search for name=" from
  // matching inside filename=".
  std::string needle = key + "=\"";
  std::size_t at = 0;
  for (;;) {
    at = headers.find(needle, at);
    if (at == std::string::npos) return false;
    if (at == 0 || headers[at - 1] == ' ' || headers[at - 1] == ';') break;
    at += needle.size();
  }
  std::size_t i = at + needle.size();
  raw.clear();
  value.clear();
  // A backslash stays in raw with the character it escapes, while value gets only that character.
  for (; i < headers.size() && headers[i] != '"'; ++i) {
    raw += headers[i];
    if (headers[i] == '\\' && i + 1 < headers.size()) {
      raw += headers[++i];
      value += headers[i];
    } else {
      value += headers[i];
    }
  }
  // True only when the closing quote was found; when the key is absent, raw and value are left as
  // they were.
  return i < headers.size();
}

// multipart/form-data read piece by piece, holding no more than one delimiter's worth of bytes back.
class MultipartReader {
 public:
  MultipartReader(std::string boundary, std::vector<UploadPart>& parts)
      : delim_("\r\n--" + std::move(boundary)), parts_(parts) {
    // With this seed the opening "--boundary" line matches delim_ ("\r\n--" + boundary) the same
    // way later delimiters do.
    buf_ = "\r\n";  // the first delimiter has no line break before it
  }
  void feed(std::string_view data) {
    if (bad_) return;
    buf_.append(data);
    for (;;) {
      if (state_ == Preamble || state_ == Data) {
        auto at = buf_.find(delim_);
        if (at == std::string::npos) {
          // A delimiter may straddle two feeds, so delim_.size()-1 bytes stay buffered; with
          // boundary "xyz", delim_ is 7 bytes and 6 are held back.
          std::size_t keep = std::min(buf_.size(), delim_.size() - 1);
          take(buf_.size() - keep);
          return;
        }
        take(at);
        buf_.erase(0, delim_.size());
        state_ = After;
      } else if (state_ == After) {
        if (buf_.size() < 2) return;
        if (buf_.compare(0, 2, "--") == 0) {
          state_ = End;
          return;
        }
        if (buf_.compare(0, 2, "\r\n") != 0) {
          bad_ = true;
          return;
        }
        buf_.erase(0, 2);
        state_ = Headers;
      } else if (state_ == Headers) {
        // The part is appended only once its full header block is in, so take() in Data credits
        // the bytes to it.
        auto at = buf_.find("\r\n\r\n");
        if (at == std::string::npos) return;
        std::string h = buf_.substr(0, at);
        buf_.erase(0, at + 4);
        UploadPart p;
        std::string raw;
        quoted_param(h, "name", raw, p.field);
        quoted_param(h, "filename", p.raw_filename, p.filename);
        parts_.push_back(std::move(p));
        state_ = Data;
      } else {
        return;
      }
    }
  }
  // True only when the closing delimiter was reached with nothing malformed before it.
  bool complete() const { return !bad_ && state_ == End; }

 private:
  // Bytes taken in Preamble are only discarded.
  void take(std::size_t n) {
    if (state_ == Data && !parts_.empty()) {
      UploadPart& p = parts_.back();
      p.size += n;
      if (p.bytes.size() < kKeptBytes) p.bytes.append(buf_, 0, std::min(n, kKeptBytes - p.bytes.size()));
    }
    buf_.erase(0, n);
  }
  enum State { Preamble, After, Headers, Data, End } state_ = Preamble;
  std::string delim_;
  std::string buf_;
  std::vector<UploadPart>& parts_;
  bool bad_ = false;
};

}  // namespace

struct SignedUrlServer::Impl {
  // Concurrency hint of one: only the server thread runs this context.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  mutable std::mutex mu;
  std::vector<SignedRequest> log;
  std::function<void(const SignedRequest&)> upload_hook;

  std::uint64_t generation = 0;  // moves on at each clear(), so a late finish never touches a newer log

  // Returns where the request was recorded, for finish() once its answer has ended.
  std::pair<std::uint64_t, std::size_t> record(SignedRequest r) {
    std::function<void(const SignedRequest&)> hook;
    std::pair<std::uint64_t, std::size_t> at;
    {
      std::lock_guard lk(mu);
      log.push_back(r);
      at = {generation, log.size() - 1};
      if (r.method == "POST") hook = upload_hook;
    }
    if (hook) hook(r);
    return at;
  }

  // What the answer of a request recorded early came to: how much was sent and whether the client left.
  void finish(std::pair<std::uint64_t, std::size_t> at, const SignedRequest& r) {
    std::lock_guard lk(mu);
    // Skipped if clear() ran since recording or the slot no longer exists.
    if (at.first != generation || at.second >= log.size()) return;
    log[at.second].sent = r.sent;
    log[at.second].client_left = r.client_left;
  }

  // Write errors become false rather than exceptions, so callers can close the connection quietly.
  asio::awaitable<bool> write(tcp::socket& s, std::string_view data) {
    boost::system::error_code ec;
    co_await asio::async_write(s, asio::buffer(data.data(), data.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // The timer's error is ignored; the pause simply ends.
  asio::awaitable<void> pause(int ms) {
    asio::steady_timer t(io, std::chrono::milliseconds(ms));
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // Answers `status` with `size` bytes of body, chunked, for as long as the client reads; false when the
  // connection must end.
  asio::awaitable<bool> long_answer(tcp::socket& s, SignedRequest& r, int status, std::uint64_t size) {
    // Only whole kPiece chunks are sent, so sent rounds up: a size of 100000 sends two chunks and
    // sent becomes 131072.
    if (!co_await write(s, "HTTP/1.1 " + std::to_string(status) + " X\r\nTransfer-Encoding: chunked\r\n\r\n"))
      co_return false;
    const std::string piece = signed_pattern(0, kPiece);
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
    const std::string chunk = len + piece + "\r\n";
    while (r.sent < size) {
      if (!co_await write(s, chunk)) {
        r.client_left = true;
        co_return false;
      }
      r.sent += piece.size();
    }
    co_return co_await write(s, "0\r\n\r\n");
  }

  // Answers one download; false when the connection must end.
  asio::awaitable<bool> download(tcp::socket& s, SignedRequest& r) {
    // Query parameters read here are status (with optional bodySize), data (base64url, no
    // padding), size, chunked, truncate, stallAfter and pieceDelayMs.
    auto& q = r.query;
    if (q.count("status")) {
      int st = std::stoi(q["status"]);
      if (q.count("bodySize")) co_return co_await long_answer(s, r, st, std::stoull(q["bodySize"]));
      std::string body = "refused";
      co_return co_await write(s, "HTTP/1.1 " + std::to_string(st) + " X\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    std::string data;
    bool from_data = q.count("data") > 0;
    std::uint64_t size = q.count("size") ? std::stoull(q["size"]) : 0;
    if (from_data) {
      const std::string& b64 = q["data"];
      // Decoded bytes are fewer than their base64 text, so this buffer is large enough; its length
      // is then cut to the decoded count n.
      data.resize(b64.size());
      std::size_t n = 0;
      sodium_base642bin(reinterpret_cast<unsigned char*>(data.data()), data.size(), b64.data(), b64.size(),
                        nullptr, &n, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
      data.resize(n);
      size = n;
    }
    bool chunked = q.count("chunked") > 0;
    std::optional<std::uint64_t> cut, stall;
    if (q.count("truncate")) cut = std::stoull(q["truncate"]);
    if (q.count("stallAfter")) stall = std::stoull(q["stallAfter"]);
    int delay = q.count("pieceDelayMs") ? std::stoi(q["pieceDelayMs"]) : 0;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    // Content-Length always states the full size, even when truncate or stallAfter will stop the
    // body short.
    head += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(size) + "\r\n";
    head += "\r\n";
    if (!co_await write(s, head)) co_return false;
    std::uint64_t sent = 0;
    while (sent < size) {
      std::uint64_t limit = size;
      if (cut) limit = std::min(limit, *cut);
      if (stall) limit = std::min(limit, *stall);
      if (sent >= limit) break;
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - sent));
      // The pattern starts at the body offset, so the client can check each byte against its
      // position.
      std::string piece = from_data ? data.substr(sent, n) : signed_pattern(sent, n);
      if (chunked) {
        char len[32];
        std::snprintf(len, sizeof len, "%zx\r\n", n);
        piece = len + piece + "\r\n";
      }
      if (!co_await write(s, piece)) co_return false;
      sent += n;
      if (delay > 0) co_await pause(delay);
    }
    // With stallAfter, sending stops at that point and a one-byte read waits for the client to
    // send or close. The connection then ends either way.
    if (stall && sent < size) {
      // Nothing more until the client gives up and closes.
      char b;
      boost::system::error_code ec;
      co_await s.async_read_some(asio::buffer(&b, 1), asio::redirect_error(asio::use_awaitable, ec));
      co_return false;
    }
    // A truncated body ends the connection, so the client sees fewer bytes than were declared.
    if (sent < size) co_return false;
    if (chunked && !co_await write(s, "0\r\n\r\n")) co_return false;
    co_return true;
  }

  // Serves requests on one connection in turn until an error or a handler asks to close.
  asio::awaitable<void> session(tcp::socket s) {
    std::string buf;
    for (;;) {
      boost::system::error_code ec;
      // read_until may read past the blank line; those extra bytes stay in buf and are used below
      // as the start of a body.
      std::size_t n = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n",
                                                      asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      std::string head = buf.substr(0, n);
      buf.erase(0, n);
      SignedRequest r;
      std::size_t line_end = head.find("\r\n");
      std::string line = head.substr(0, line_end);
      // The target is taken as the text between the first and last spaces of the request line.
      auto sp1 = line.find(' '), sp2 = line.rfind(' ');
      r.method = line.substr(0, sp1);
      r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      auto qpos = r.target.find('?');
      std::string path = r.target.substr(0, qpos);
      if (qpos != std::string::npos) r.query = query_params(std::string_view(r.target).substr(qpos + 1));
      std::size_t at = line_end + 2;
      while (at < head.size()) {
        std::size_t e = head.find("\r\n", at);
        if (e == at || e == std::string::npos) break;
        std::string h = head.substr(at, e - at);
        at = e + 2;
        auto colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = h.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(std::move(name), std::move(value));
      }
      if (auto len = r.header("content-length")) r.declared_length = std::stoull(*len);

      if (r.method == "GET" && path == "/download") {
        // Recorded before the answer: a client that has read the whole body finds its request here.
        auto at = record(r);
        bool kept = co_await download(s, r);
        finish(at, r);
        if (!kept) co_return;
        continue;
      }
      // An upload: the body is read whole, parsed as it arrives.
      std::string boundary;
      if (auto type = r.header("content-type")) {
        auto b = type->find("boundary=");
        // Everything after "boundary=" up to the end of the header value is taken as the boundary.
        if (b != std::string::npos) boundary = type->substr(b + 9);
      }
      MultipartReader reader(boundary, r.parts);
      std::uint64_t want = r.declared_length.value_or(0);
      std::uint64_t first = std::min<std::uint64_t>(want, buf.size());
      reader.feed(std::string_view(buf).substr(0, first));
      r.received = first;
      buf.erase(0, first);
      std::string piece(kPiece, '\0');
      while (r.received < want) {
        std::size_t m = co_await s.async_read_some(
            asio::buffer(piece.data(), std::min<std::uint64_t>(kPiece, want - r.received)),
            asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        r.received += m;
        reader.feed(std::string_view(piece.data(), m));
      }
      // True only for a declared length that was fully received without a read error.
      r.length_matched = r.declared_length && r.received == want && !ec;
      r.multipart_ok = reader.complete();
      int st = r.query.count("status") ? std::stoi(r.query["status"]) : 200;
      // The request is recorded after its long answer, so sent and client_left are already set
      // when it is logged and when the hook sees it.
      if (!ec && r.query.count("bodySize")) {
        bool kept = co_await long_answer(s, r, st, std::stoull(r.query["bodySize"]));
        record(std::move(r));
        if (!kept) co_return;
        continue;
      }
      // On a read error the request is still recorded, but no answer is sent and the connection
      // closes.
      bool keep = !ec;
      record(std::move(r));
      if (!keep) co_return;
      if (!co_await write(s, "HTTP/1.1 " + std::to_string(st) + " X\r\nContent-Length: 0\r\n\r\n")) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      // The loop ends on the first accept error.
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(s)), asio::detached);
    }
  }
};

SignedUrlServer::SignedUrlServer() : impl_(std::make_shared<Impl>()) {
  // Port 0 lets the system choose a free port, which is read back into port for the URLs.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // The thread holds a raw Impl pointer; this is sound because the destructor joins it while impl_
  // still owns Impl.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

SignedUrlServer::~SignedUrlServer() {
  // After stop(), suspended sessions are not resumed, so the join returns even while connections
  // are open.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t SignedUrlServer::port() const {
  return impl_->port;
}

std::string SignedUrlServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<SignedRequest> SignedUrlServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log;
}

void SignedUrlServer::clear() {
  std::lock_guard lk(impl_->mu);
  impl_->log.clear();
  // Bumping the generation makes finish() ignore downloads that were recorded before this clear.
  ++impl_->generation;
}

void SignedUrlServer::on_upload(std::function<void(const SignedRequest&)> f) {
  std::lock_guard lk(impl_->mu);
  // record() reads the hook under the same lock, so a replacement applies only to requests
  // recorded after it.
  impl_->upload_hook = std::move(f);
}

}  // namespace vorn::test
