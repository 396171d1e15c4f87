/*
 * Asynchronous HTTP client over libcurl. Client::send builds a Transfer, whose prepare checks the
 * request and configures a curl easy handle, then awaits its completion through Initiate. One
 * process-wide Engine owns the curl multi handle and runs it on its own thread; submit and cancel
 * queue work under a mutex and wake that thread, which adds, cancels, performs and polls
 * transfers. The thread hands each result to the Transfer's Completion, which posts it onto the
 * caller's executor. The header, body, read and progress callbacks run on the engine thread and
 * either fill the Transfer's Response or stream data to the caller's hooks. shutdown_http stops
 * the engine for good.
 */
#include "util/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "util/idle.h"

namespace asio = boost::asio;

namespace vorn::http {

namespace {

// Fixed error descriptions, so that no failure text ever carries the URL.
constexpr const char* kBuilder = "builder error";
constexpr const char* kSend = "error sending request";
constexpr const char* kBody = "request or response body error";
constexpr const char* kRedirect = "error following redirect";
constexpr const char* kCancelled = "operation cancelled";
constexpr const char* kTimedOut = "operation timed out";

using Outcome = std::optional<Result<Response>>;

// The awaiting coroutine's completion, type-erased (asio handlers are move-only).
struct Completion {
  virtual ~Completion() = default;
  virtual void complete(boost::system::error_code ec, Outcome out) = 0;
};

// Requests whose completion is not yet queued on their caller's executor.
std::atomic<std::size_t> g_in_flight{0};

// Holds the handler together with tracked work on its executor, so the caller's io_context keeps
// running while the request is out. It counts itself in g_in_flight from construction until its
// completion is posted, or until it is destroyed if it never completes.
template <class Handler>
struct CompletionImpl final : Completion {
  using Work =
      decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler, asio::any_io_executor>>(),
                            asio::execution::outstanding_work.tracked));
  Handler handler;
  Work work;
  // Makes the decrement happen once, in complete or else in the destructor.
  bool counted = true;
  CompletionImpl(Handler h, Work w) : handler(std::move(h)), work(std::move(w)) { ++g_in_flight; }
  ~CompletionImpl() override {
    if (counted) --g_in_flight;
  }
  void complete(boost::system::error_code ec, Outcome out) override {
    // A result arrives as an empty error code with an outcome; a cancel arrives as
    // operation_aborted with no outcome.
    asio::post(work, [h = std::move(handler), ec, out = std::move(out)]() mutable {
      std::move(h)(ec, std::move(out));
    });
    // Only once queued: whoever sees no request in flight sees this completion among the queued work.
    if (std::exchange(counted, false)) --g_in_flight;
  }
};

// Accepts only printable ASCII with no space and none of the listed separators. The same check is
// applied to custom method names. Example: "X-Id" passes, while "Bad Name" fails on its space.
bool valid_header_name(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 32 || c >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// State of one request, held by the engine while it is active. Its address is the user data for
// every curl callback. The destructor frees the easy handle, the header list and the mime form.
struct Transfer {
  std::shared_ptr<const ClientOptions> opts;
  Request req;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  std::string url;
  bool follow = false;

  // Filled by on_header and on_write, and reset at each new status line.
  Response resp;
  bool headers_done = false;
  bool head_told = false;          // on_head was called for this reply
  bool stopped_by_caller = false;  // the sink or the progress callback said stop
  std::unique_ptr<Completion> done;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
  }

  // curl passes one header line at a time, including its line ending. Returning size * n lets the
  // transfer go on. Status example: "HTTP/1.1 404 Not Found" has its first space at 8, so the 3
  // characters after it give 404, and "HTTP/2 200" gives 200.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new reply (after a redirect or an interim 1xx): forget the previous one.
      t->resp.headers.clear();
      t->resp.body.clear();
      t->headers_done = false;
      t->head_told = false;
      auto sp = line.find(' ');
      t->resp.status =
          sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line.empty()) {
      t->headers_done = true;
      // Once per reply: trailers of a chunked body end with a blank line too.
      if (t->req.on_head && !t->head_told && t->resp.status >= 200 && t->resp.status < 300) {
        t->head_told = true;
        // Called only for 2xx replies and at most once per reply.
        t->req.on_head(t->resp);
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      // The name is lowercased, and the value is trimmed of spaces and tabs at both ends.
      t->resp.headers.push_back({lower(line.substr(0, colon)), std::string(v), false});
    }
    return size * n;
  }

  // A 2xx reply with an on_body sink streams to the sink, and a false return aborts the transfer
  // through CURL_WRITEFUNC_ERROR. Otherwise, including every non-2xx reply, the bytes build up in
  // resp.body.
  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    std::size_t len = size * n;
    bool ok_status = t->resp.status >= 200 && t->resp.status < 300;
    if (t->req.on_body && ok_status) {
      if (!t->req.on_body(std::string_view(data, len))) {
        t->stopped_by_caller = true;
        return CURL_WRITEFUNC_ERROR;
      }
      return len;
    }
    t->resp.body.append(data, len);
    return len;
  }

  static std::size_t on_read(char* buf, std::size_t size, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    // body_source fills at most size * n bytes, and its return value goes straight to curl; 0 ends
    // the upload.
    return t->req.body_source(buf, size * n);
  }

  static int on_progress(void* p, curl_off_t dt, curl_off_t dn, curl_off_t ut, curl_off_t un) {
    auto* t = static_cast<Transfer*>(p);
    // curl hands totals before amounts (dt, dn, ut, un), while Progress takes them in the order
    // downloaded, download total, uploaded, upload total.
    Progress pr{static_cast<std::uint64_t>(dn), static_cast<std::uint64_t>(dt),
                static_cast<std::uint64_t>(un), static_cast<std::uint64_t>(ut)};
    if (!t->req.on_progress(pr)) {
      t->stopped_by_caller = true;
      // A nonzero return makes curl abort the transfer.
      return 1;
    }
    return 0;
  }

  static std::size_t part_read(char* buf, std::size_t size, std::size_t n, void* p) {
    // p points at the part's source function inside req.multipart, which lives as long as the
    // Transfer.
    return (*static_cast<std::function<std::size_t(char*, std::size_t)>*>(p))(buf, size * n);
  }

  // Builds the easy handle; a failure is the builder's description and nothing is sent.
  Result<void> prepare() {
    for (auto& h : req.headers)
      if (!valid_header_name(h.name) || !valid_header_value(h.value)) return fail(kBuilder);
    url = req.url;
    if (!req.query.empty()) {
      std::string q;
      for (auto& [k, v] : req.query) {
        if (!q.empty()) q += '&';
        q += form_encode(k);
        q += '=';
        q += form_encode(v);
      }
      auto hash = url.find('#');
      if (hash != std::string::npos) url.erase(hash);
      url += url.find('?') == std::string::npos ? '?' : '&';
      url += q;
    }
    // Only absolute http and https URLs, as curl's own parser reads them.
    CURLU* u = curl_url();
    if (!u) return fail(kBuilder);
    char* scheme = nullptr;
    bool good = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    std::string sch = scheme ? scheme : "";
    curl_free(scheme);
    curl_url_cleanup(u);
    if (!good || (sch != "http" && sch != "https")) return fail(kBuilder);
    // Spaces and control bytes are refused even where curl's parser accepted the URL.
    for (unsigned char c : url)
      if (c <= 32 || c == 127) return fail(kBuilder);

    easy = curl_easy_init();
    if (!easy) return fail(kBuilder);
    auto& o = *opts;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never downgrade: a request that began on https stays on https across redirects.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, sch == "https" ? "https" : "http,https");
    follow = o.redirects == Redirects::Follow;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    // Only applies when redirects are followed; the limit comes from the client options.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
    // Credentials stay with the origin they were meant for.
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // Stops curl from using signals, which do not suit a process with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    auto timeout = req.timeout.value_or(o.timeout);
    // A per-request timeout overrides the client's, and zero means no overall limit is set.
    if (timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (o.connect_timeout.count() > 0)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    if (o.low_speed_bytes > 0 && o.low_speed_time.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.low_speed_bytes));
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_time.count()));
    }
    if (!o.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, o.user_agent.c_str());
    if (!o.ca_pem.empty()) {
      // NOCOPY makes curl read the options' memory directly; the Transfer's opts pointer keeps
      // that memory alive while the transfer exists.
      curl_blob blob{const_cast<char*>(o.ca_pem.data()), o.ca_pem.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    bool has_body = req.body || req.body_source || !req.multipart.empty();
    bool has_type = false;
    for (auto& h : req.headers) {
      if (iequals(h.name, "content-type")) has_type = true;
      headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
    }
    // No "Expect: 100-continue" pause, and no Content-Type the caller did not ask for.
    headers = curl_slist_append(headers, "Expect:");
    if (has_body && !has_type && req.multipart.empty()) headers = curl_slist_append(headers, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    const std::string& m = req.method;
    // The body kinds are tried in order: multipart form, streamed source, in-memory body; then
    // GET, HEAD, and any other method sent as a custom verb after the token check.
    if (!req.multipart.empty()) {
      mime = curl_mime_init(easy);
      for (auto& p : req.multipart) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, p.name.c_str());
        if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
        if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
        if (p.source)
          curl_mime_data_cb(part, static_cast<curl_off_t>(p.size), &Transfer::part_read, nullptr, nullptr,
                            &p.source);
        else
          curl_mime_data(part, p.data.data(), p.data.size());
      }
      curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
      // POST sets up the body, and the custom verb replaces only the method name, e.g. PUT with a
      // form body.
      if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (req.body_source) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::on_read);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       req.body_size ? static_cast<curl_off_t>(*req.body_size) : static_cast<curl_off_t>(-1));
      if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (req.body) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // The body is referenced, not copied, so it must stay in req for the whole transfer.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body->data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      // NOBODY makes curl send HEAD and expect no body.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (!valid_header_name(m)) return fail(kBuilder);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (req.on_progress) {
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    }
    return {};
  }

  // The outcome of a finished transfer. Descriptions never carry the URL.
  Result<Response> outcome(CURLcode rc) {
    if (rc == CURLE_OK) {
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      // The final reply's status as curl saw it, which may differ from the last status line
      // parsed, e.g. after redirects.
      resp.status = static_cast<int>(code);
      return std::move(resp);
    }
    // A stop asked for by the caller outranks whatever curl error it caused.
    if (stopped_by_caller) return fail(kCancelled);
    switch (rc) {
      case CURLE_TOO_MANY_REDIRECTS:
      case CURLE_UNSUPPORTED_PROTOCOL:  // the first URL was checked: this came from a redirect
        return fail(kRedirect);
      case CURLE_URL_MALFORMAT:
      case CURLE_BAD_FUNCTION_ARGUMENT:
        return fail(kBuilder);
      default:
        break;
    }
    bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    bool redirecting = follow && resp.status >= 300 && resp.status < 400 && resp.header("location");
    // Example: 200 headers arrive and the connection drops mid-body, so the Response comes back
    // with body_error set. A 302 with a Location header while redirects are followed falls through
    // instead, since the real reply never came, and gives kTimedOut on a time-out or kSend
    // otherwise.
    if (headers_done && resp.status >= 200 && !redirecting) {
      // The reply came but its body did not arrive whole (time-out, broken connection).
      resp.body_error = kBody;
      return std::move(resp);
    }
    return fail(timed_out ? kTimedOut : kSend);
  }
};

// The one multi handle of the process and the thread that drives it.
class Engine {
 public:
  Engine() {
    static std::once_flag once;
    // curl's global init runs once per process even if more than one Engine is built.
    std::call_once(once, [] {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      // Registered after the TLS library's own exit handler, so it runs first: the HTTP thread ends
      // while TLS can still free that thread's state.
      std::atexit(shutdown_http);
    });
    multi_ = curl_multi_init();
    // The thread runs run() until stop, then frees the TLS library's per-thread state.
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "vorn-http");
      run();
      // TLS keeps per-thread state; free it before the thread goes.
      OPENSSL_thread_stop();
    });
  }
  // stop joins the thread before the multi handle is freed, so the thread never uses a freed
  // handle.
  ~Engine() {
    stop();
    curl_multi_cleanup(multi_);
  }

  // Fails every transfer under way or waiting and ends the thread. Safe to call more than once.
  void stop() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    // Interrupts curl_multi_poll so run sees stopping_ at once instead of after its 1000 ms poll.
    curl_multi_wakeup(multi_);
    std::lock_guard lk(join_mu_);
    // join_mu_ keeps concurrent stop calls from joining together. The thread-id check skips the
    // join when stop runs on the engine thread, which cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  // Once stopping, the transfer never reaches the thread: it fails at once with kSend on the
  // caller's side.
  void submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lk(mu_);
      if (!stopping_) {
        incoming_.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t) {
      t->done->complete({}, Outcome(fail(kSend)));
      return;
    }
    curl_multi_wakeup(multi_);
  }

  // Held weakly, so a cancel for a transfer that has already finished and been freed is dropped by
  // run.
  void cancel(std::weak_ptr<Transfer> t) {
    {
      std::lock_guard lk(mu_);
      cancels_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  // Each round runs in a fixed order: add new transfers, apply cancels, handle stop, perform,
  // collect finished transfers, then poll for up to 1000 ms or until a wakeup. Cancels come after
  // adds, so a transfer submitted and cancelled within one round is still found.
  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> incoming;
      std::vector<std::weak_ptr<Transfer>> cancels;
      bool stopping;
      {
        std::lock_guard lk(mu_);
        incoming.swap(incoming_);
        cancels.swap(cancels_);
        stopping = stopping_;
      }
      for (auto& t : incoming) {
        // A handle the multi refuses fails with kSend and is never tracked.
        if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
          t->done->complete({}, Outcome(fail(kSend)));
          continue;
        }
        active_.emplace(t->easy, std::move(t));
      }
      for (auto& w : cancels) {
        auto t = w.lock();
        if (!t) continue;
        auto it = active_.find(t->easy);
        // A transfer that is no longer active, because it already finished, has nothing left to
        // cancel.
        if (it == active_.end()) continue;
        curl_multi_remove_handle(multi_, t->easy);
        active_.erase(it);
        // use_awaitable turns this error code into an exception at send's co_await.
        t->done->complete(asio::error::operation_aborted, Outcome());
      }
      // Every active transfer, including any added earlier in this round, fails with kSend, and
      // returning ends the thread.
      if (stopping) {
        for (auto& [easy, t] : active_) {
          curl_multi_remove_handle(multi_, easy);
          t->done->complete({}, Outcome(fail(kSend)));
        }
        active_.clear();
        return;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode rc = msg->data.result;
        auto it = active_.find(easy);
        if (it == active_.end()) continue;
        // Taken out of the map and its handle removed before outcome reads its final status.
        auto t = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        t->done->complete({}, Outcome(t->outcome(rc)));
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex join_mu_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  std::vector<std::weak_ptr<Transfer>> cancels_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // the HTTP thread's own
};

std::mutex g_engine_mu;
std::shared_ptr<Engine> g_engine;
// Once set, engine() no longer creates a new engine, and later requests fail with kSend.
bool g_engine_stopped = false;

// Created lazily on first use; returns null after shutdown_http.
std::shared_ptr<Engine> engine() {
  std::lock_guard lk(g_engine_mu);
  if (!g_engine && !g_engine_stopped) g_engine = std::make_shared<Engine>();
  return g_engine;
}

// The awaiting coroutine's frame keeps the initiation until the request completes, and the engine keeps
// the request (with the frame's handler) until then: the initiation must not own the engine, or neither
// could ever go once the runtime stopped delivering completions.
struct Initiate {
  std::shared_ptr<Transfer> t;
  template <class Handler>
  void operator()(Handler handler) {
    auto ex = asio::get_associated_executor(handler, asio::any_io_executor());
    auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    std::shared_ptr<Engine> eng = engine();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (eng && slot.is_connected()) {
      slot.assign(
          [w = std::weak_ptr<Transfer>(t), e = std::weak_ptr<Engine>(eng)](asio::cancellation_type type) {
            // A signal of type none asks for nothing.
            if (type == asio::cancellation_type::none) return;
            if (auto en = e.lock()) en->cancel(w);
          });
    }
    // Set before submit, so the engine thread always finds a completion to call.
    t->done = std::make_unique<CompletionImpl<Handler>>(std::move(handler), std::move(work));
    if (!eng) {
      t->done->complete({}, Outcome(fail(kSend)));
      return;
    }
    eng->submit(std::move(t));
  }
};

}  // namespace

// Returns the first match, ignoring case; the stored names are already lowercase.
std::optional<std::string> Response::header(std::string_view name) const {
  for (auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

// Options are shared and immutable, so each Transfer keeps them alive, including the CA blob curl
// reads in place.
Client::Client(ClientOptions options) : options_(std::make_shared<const ClientOptions>(std::move(options))) {}
Client::~Client() = default;

// A request that fails prepare returns its builder error without ever reaching the engine.
Task<Result<Response>> Client::send(Request request) const {
  auto t = std::make_shared<Transfer>();
  t->opts = options_;
  t->req = std::move(request);
  Result<void> prepared = t->prepare();
  if (!prepared.ok()) co_return Error{prepared.error()};
  Initiate init{std::move(t)};
  Outcome out =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code, Outcome)>(
          std::move(init), asio::use_awaitable);
  // On every normal completion the outcome holds a result; a cancel has already thrown at the
  // co_await.
  co_return std::move(*out);
}

// Example: "a b/" becomes "a+b%2F". Bytes above 127 are escaped one by one, so 0xC3 becomes "%C3".
// Letters, digits and "*-._" pass unchanged.
std::string form_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      r += static_cast<char>(c);
    } else if (c == ' ') {
      r += '+';
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// Tab is allowed, and so are bytes of 128 and above; other control bytes and DEL are refused.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// Unknown codes such as 306 or 299 give an empty view.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// Zero means that each request's completion is already posted on its caller's executor.
std::size_t transfers_in_flight() {
  return g_in_flight.load();
}

// Registered with atexit and callable directly as well. A second call finds no engine and only
// sets the stopped flag again.
void shutdown_http() {
  std::shared_ptr<Engine> e;
  {
    std::lock_guard lk(g_engine_mu);
    e = std::move(g_engine);
    g_engine_stopped = true;
  }
  // Here, not in the last reference's destructor: a request that submitted just now may still hold one.
  if (e) e->stop();
}

}  // namespace vorn::http
