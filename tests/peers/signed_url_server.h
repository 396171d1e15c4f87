#pragma once
// A stand-in for the game daemon's signed download and upload addresses, on 127.0.0.1, streaming both ways
// with flat memory.
//
// GET /download?...   a body made from the query:
//   size=N             N bytes of signed_pattern (the default: 0 bytes), or data=<base64url> those bytes;
//   chunked=1          sent chunked, without a length;
//   truncate=K         announces the full length but closes after K bytes;
//   stallAfter=K       sends K bytes, then nothing until the client goes;
//   pieceDelayMs=D     waits D ms between 64 KiB pieces;
//   status=S           answers S with a short body instead;
//   bodySize=N         with status: a body of N bytes instead, chunked, that stops when the client goes.
// POST /upload?...    reads a multipart/form-data body and records it; status=S answers S after reading,
//                     bodySize=N with a chunked body of N bytes.
// Every request is recorded; an upload's record holds its parts as parsed from the wire.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// The bytes of a sized download: byte i is 'a' + (i * 7 % 26).
std::string signed_pattern(std::uint64_t offset, std::size_t n);

struct UploadPart {
  std::string field;         // the part's form field name
  std::string raw_filename;  // between the quotes, exactly as sent
  std::string filename;      // with backslash escapes undone
  std::uint64_t size = 0;
  std::string bytes;  // the first 16 MiB
};

struct SignedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> query;                  // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::optional<std::uint64_t> declared_length;
  std::uint64_t received = 0;
  bool length_matched = false;  // the body ended exactly at the declared length
  bool multipart_ok = false;    // the body parsed as multipart/form-data to its closing boundary
  std::uint64_t sent = 0;       // bytes of the answer's body written
  bool client_left = false;     // the client went before the answer's body ended
  std::vector<UploadPart> parts;
  std::optional<std::string> header(const std::string& name) const;
};

class SignedUrlServer {
 public:
  SignedUrlServer();
  ~SignedUrlServer();
  SignedUrlServer(const SignedUrlServer&) = delete;
  SignedUrlServer& operator=(const SignedUrlServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // The requests so far: a download once its head is read, an upload once its body is.
  std::vector<SignedRequest> requests() const;
  void clear();
  // Called after each upload has been read (on the server's thread).
  void on_upload(std::function<void(const SignedRequest&)> f);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Where the fake panel's download and upload addresses point when its script names no "signedUrlBase".
void set_default_signed_url_base(std::string base);

}  // namespace vorn::test
