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
// - "operation cancelled": the progress callback or the body sink asked to stop;
// - "response body too large": the reply's status came but its body went past what the client keeps.
// A cancellation through the awaiting coroutine (asio's per-operation cancellation) throws
// boost::system::system_error(operation_aborted), like every asio operation.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
inline constexpr std::string_view kTooLargeDescription = "response body too large";

// What the client keeps of a reply's body that is not streamed: a failed status's body serves only for the
// detail of an error; a successful one is bounded by the client's or the request's limit. Past its limit
// the reply is not read further (the connection is dropped), so that a peer cannot grow memory or hold a
// command with a body that never ends.
inline constexpr std::size_t kErrorBodyLimit = 16 * 1024;
inline constexpr std::size_t kDefaultBodyLimit = 32 * 1024 * 1024;

// What a streamed body's source answers instead of a count: stop the request ("error sending request"),
// or pause it until the request's valve is opened.
inline constexpr std::size_t kSourceAbort = 0x10000000;
inline constexpr std::size_t kSourcePause = 0x10000001;

// What a streamed reply body's sink answers for one chunk: taken; not taken now (the same chunk comes again
// once the request's valve is opened); or stop the request ("operation cancelled").
enum class Flow { Continue, Pause, Stop };

// Restarts a request whose sink answered Flow::Pause or whose source answered kSourcePause. open() may be
// called from any thread; the bytes then move again on the HTTP thread. Opening a valve whose request is not
// paused, or is over, does nothing harmful.
class Valve {
 public:
  void open();
  // Used by the client: what open() does for the request under way.
  void attach(std::function<void()> resume);

 private:
  std::mutex mu_;
  std::function<void()> resume_;
};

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
  // The most of a successful reply's body that is kept (bodies not streamed to on_body); see
  // kErrorBodyLimit for the others.
  std::size_t max_body = kDefaultBodyLimit;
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
  // Fills the buffer and answers the bytes written (0 at the end), or kSourceAbort or kSourcePause; runs on
  // the HTTP thread and must not block.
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
  // end), or kSourceAbort or kSourcePause. Runs on the HTTP thread and must not block: a source that waits
  // for its bytes pauses and opens the valve once they are there.
  std::function<std::size_t(char* buf, std::size_t len)> body_source;
  std::optional<std::uint64_t> body_size;  // with body_source; unknown: chunked
  std::vector<Part> multipart;             // non-empty: a multipart/form-data body
  // Streamed reply body of a successful (2xx) reply: called with each chunk on the HTTP thread, must not
  // block (disk work belongs elsewhere: a sink that is full pauses, and opens the valve once it has room).
  // Other statuses keep their body in Response::body.
  std::function<Flow(std::string_view chunk)> on_body;
  // What a paused sink or source opens to let the bytes move again.
  std::shared_ptr<Valve> valve;
  // Called once on the HTTP thread when the headers of a successful (2xx) reply are complete, before its
  // first on_body chunk: a streaming caller learns the reply's headers (Content-Length) in time.
  std::function<void(const Response& head)> on_head;
  // Called on the HTTP thread as bytes move; false stops the request ("operation cancelled").
  std::function<bool(const Progress&)> on_progress;
  // Overrides the client's total time-out for this request when set.
  std::optional<std::chrono::milliseconds> timeout;
  // Overrides the client's max_body for this request when set.
  std::optional<std::size_t> max_body;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final reply; names in lower case
  std::string body;             // empty when streamed to on_body; at most its limit otherwise
  // Set when the status came but the body could not be read whole ("request or response body error"), or
  // went past the limit of what is kept ("response body too large": `body` holds its first bytes).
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
