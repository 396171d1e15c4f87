#pragma once
// The program's HTTP client. Every request of the process goes through one libcurl multi handle driven by
// one background thread; a request is awaited from a coroutine on the runtime and completes on the awaiting
// coroutine's executor. Proxies come from the standard environment variables and server certificates are
// checked against the system's trust store.
//
// Failures are short English descriptions that never hold a URL:
// - "builder error": the request could not be built (a bad URL, a header with a control character);
// - "error sending request": resolution, connection, TLS or transfer failure before a reply;
// - "operation timed out": the request's time limit passed before a reply;
// - "request or response body error": the reply's status came but its body could not be read whole;
// - "error following redirect": too many redirects, or a redirect the policy refuses;
// - "operation cancelled": the progress callback or the body sink asked to stop.
// A cancellation through the awaiting coroutine (asio's per-operation cancellation) throws
// boost::system::system_error(operation_aborted), like every asio operation.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn::http {

inline constexpr std::string_view kSendDescription = "error sending request";
inline constexpr std::string_view kTimedOutDescription = "operation timed out";

struct Header {
  std::string name;
  std::string value;
  // Credentials: never follow a redirect to another origin (curl drops Authorization there as well).
  bool sensitive = false;
};

enum class Redirects {
  Follow,  // up to ClientOptions::max_redirects, never from https to http
  None,    // a 3xx is answered as it is
};

struct ClientOptions {
  // Total time for one request, from its start until its body has been read; zero means no limit (only for
  // transfers that set a low-speed limit instead).
  std::chrono::milliseconds timeout{0};
  // Connect time-out; zero leaves it to the total time-out.
  std::chrono::milliseconds connect_timeout{0};
  // Abort a transfer slower than `low_speed_bytes` a second for `low_speed_time`; zero disables.
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  std::string user_agent;
  Redirects redirects = Redirects::Follow;
  int max_redirects = 10;
  // Certificate authorities (PEM) to trust instead of the system store. Tests only.
  std::string ca_pem;
};

struct Progress {
  std::uint64_t down_now = 0, down_total = 0;  // totals are 0 when unknown
  std::uint64_t up_now = 0, up_total = 0;
};

// One part of a multipart/form-data body. Either `data` or `source` (with `size`) gives the bytes.
struct Part {
  std::string name;
  std::string filename;      // empty: no file name
  std::string content_type;  // empty: none
  std::string data;
  // Fills the buffer and answers the bytes written (0 at the end); runs on the HTTP thread.
  std::function<std::size_t(char* buf, std::size_t len)> source;
  std::uint64_t size = 0;
};

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;  // absolute http or https URL
  // Query pairs, form-encoded and appended to the URL in this order.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<Header> headers;
  // Request body, sent as it is (with the caller's Content-Type header).
  std::optional<std::string> body;
  // A streamed request body instead of `body`: fills the buffer and answers the bytes written (0 at the
  // end). Runs on the HTTP thread.
  std::function<std::size_t(char* buf, std::size_t len)> body_source;
  std::optional<std::uint64_t> body_size;  // with body_source; unknown: chunked
  std::vector<Part> multipart;             // non-empty: a multipart/form-data body
  // Streamed reply body of a successful (2xx) reply: called with each chunk on the HTTP thread, must not
  // block for long; false stops the request ("operation cancelled"). Other statuses keep their body in
  // Response::body.
  std::function<bool(std::string_view chunk)> on_body;
  // Called once on the HTTP thread when the headers of a successful (2xx) reply are complete, before its
  // first on_body chunk: a streaming caller learns the reply's headers (Content-Length) in time.
  std::function<void(const Response& head)> on_head;
  // Called on the HTTP thread as bytes move; false stops the request ("operation cancelled").
  std::function<bool(const Progress&)> on_progress;
  // Overrides the client's total time-out for this request when set.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final reply; names in lower case
  std::string body;             // empty when streamed to on_body
  // Set when the status came but the body could not be read whole ("request or response body error").
  std::optional<std::string> body_error;
  std::optional<std::string> header(std::string_view name) const;
};

// A configured client. Copies share their options; every client shares the process's connection cache.
class Client {
 public:
  explicit Client(ClientOptions options);
  Client(const Client&) = default;
  Client& operator=(const Client&) = default;
  ~Client();

  const ClientOptions& options() const { return *options_; }

  // Sends the request and reads the reply. A failure is one of the descriptions above.
  Task<Result<Response>> send(Request request) const;

 private:
  std::shared_ptr<const ClientOptions> options_;
};

// application/x-www-form-urlencoded form of one key or value.
std::string form_encode(std::string_view s);
// The registry's reason phrase of a status code, or empty when it has none.
std::string_view reason_phrase(int status);
// True when the text may be sent as a header value: no byte below 32 except tab, and no 127.
bool valid_header_value(std::string_view v);

// Stops the HTTP thread at shutdown; requests under way fail. Safe to call more than once.
void shutdown_http();

}  // namespace vorn::http
