#pragma once
// A fake update server on 127.0.0.1: serves scripted replies by path (the manifest, packages) and records
// the paths asked for. Bodies can be sent in several pieces, with or without a Content-Length header.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

struct UpdateReply {
  int status = 200;
  std::string body;
  // false: no Content-Length; the body ends when the connection closes.
  bool content_length = true;
  // Announces this many more bytes than it sends, then closes: an interrupted body.
  std::size_t missing = 0;
  // The body goes out in this many writes, `gap` apart, so the client sees several pieces.
  std::size_t pieces = 3;
  std::chrono::milliseconds gap{15};
  // After the body, this many more bytes every `gap`, for as long as the client reads: a body that never
  // ends (0: none).
  std::size_t endless = 0;
  // Nothing more after the body until FakeUpdateServer::release().
  bool held = false;
};

class FakeUpdateServer {
 public:
  FakeUpdateServer();
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;
  // The reply for GET `path`; paths without one get 404.
  void set(const std::string& path, UpdateReply reply);
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;
  // Lets the held replies go on, now and from now on.
  void release();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::test
