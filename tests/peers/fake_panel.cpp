#include "peers/fake_panel.h"

#include "peers/fake_panel_routes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;
using nlohmann::json;

namespace {

// ---- a test CA and a server certificate for 127.0.0.1, made in memory once per process ----

std::string pem_of(X509* x) {
  // Writes PEM into a memory BIO; BIO_get_mem_data only points into the BIO's own buffer, so the
  // string must be copied out before BIO_free.
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, n);
  BIO_free(b);
  return s;
}

// Writes the private key as unencrypted PEM (no cipher, no passphrase), copied out before the BIO
// is freed.
std::string pem_of(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, n);
  BIO_free(b);
  return s;
}

// Builds an extension from its text form; setting issuer and subject in ctx is what lets "hash"
// and "keyid:always" find the keys. Throws when OpenSSL rejects the text.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("x509 extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* x = X509_new();
  // Version value 2 is X.509 v3, which extensions need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from one hour ago (so a slightly lagging clock still accepts it) until seven days ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  // For the CA the cert is its own issuer, so its key identifiers come from itself.
  X509* iss = issuer ? issuer : x;
  if (!issuer) {
    add_ext(x, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(x, iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(x, iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x, iss, NID_key_usage, "critical,digitalSignature");
    add_ext(x, iss, NID_ext_key_usage, "serverAuth");
    add_ext(x, iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Copies the CA's subject key identifier; "always" makes add_ext throw if the CA has none,
    // which is why the CA branch adds it.
    add_ext(x, iss, NID_authority_key_identifier, "keyid:always");
  }
  // Signed last, because any change after signing would void the signature.
  X509_sign(x, issuer_key, EVP_sha256());
  return x;
}

}  // namespace

// The function-local static runs the lambda once, on the first call (initialisation is
// thread-safe); only the PEM strings outlive it, since every OpenSSL object is freed inside.
const TestPki& test_pki() {
  static const TestPki pki = [] {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // Serials 1 and 2 keep the two certificates distinct under the same issuer name.
    X509* ca = make_cert(ca_key, "Vorn test CA", nullptr, ca_key, 1);
    X509* cert = make_cert(key, "127.0.0.1", ca, ca_key, 2);
    TestPki p{pem_of(ca), pem_of(cert), pem_of(key)};
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    return p;
  }();
  return pki;
}

namespace {

// ---- small helpers ----

std::string url_decode(std::string_view s) {
  // '+' becomes a space and %XX is read as hex, e.g. "a+b%2Fc" gives "a b/c"; a '%' without two
  // characters after it is kept as is.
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

std::map<std::string, std::string> parse_query(std::string_view q) {
  // Splits on '&' and then on the first '='; a pair without '=' maps to "", and a repeated key
  // keeps its last value. Example: "page=2&per_page=10&x" gives {page:"2", per_page:"10", x:""}.
  std::map<std::string, std::string> m;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    m[url_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return m;
}

using Reply = FakeReply;

}  // namespace

json fake_envelope(int status, const char* code, const char* detail) {
  // Error body of the form {"errors":[{code, status as a string, detail}]}.
  return json{{"errors",
               json::array({json{{"code", code}, {"status", std::to_string(status)}, {"detail", detail}}})}};
}

FakeReply fake_json_reply(int status, const json& body) {
  FakeReply r;
  r.status = status;
  r.body = body.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

FakeReply fake_empty_reply(int status) {
  // No body and no headers; serve's prepare_payload then sends Content-Length 0.
  FakeReply r;
  r.status = status;
  return r;
}

FakeReply fake_not_found() {
  return fake_json_reply(404, fake_envelope(404, "NotFoundHttpException", "Not found."));
}

FakeReply fake_validation(const char* detail) {
  return fake_json_reply(422, fake_envelope(422, "ValidationException", detail));
}

FakeReply fake_paged(FakeContext& ctx, const FakeRequest& req, const json& items, const char* object) {
  // Pages an in-memory array by putting it under "list" in a one-call script, copying only "meta"
  // so fake_list can still find announcements for req.path.
  json script{{"list", items}};
  if (ctx.script.contains("meta")) script["meta"] = ctx.script["meta"];
  FakeContext inner{script, ctx.port, ctx.tls};
  return fake_list(inner, req, "list", object);
}

const json* fake_member(const json* o, const std::string& key) {
  // Null-safe, so lookups chain: fake_member(fake_member(&s, "meta"), path) is null if either
  // level is missing or not an object.
  if (!o || !o->is_object()) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &*it;
}

bool fake_known_server(const json& script, const std::string& id) {
  // Looks in both "servers" and "allServers"; an entry without "identifier" compares as "".
  for (const char* k : {"servers", "allServers"})
    if (auto s = script.find(k); s != script.end())
      for (auto& a : *s)
        if (a.value("identifier", "") == id) return true;
  return false;
}

FakeReply fake_list(FakeContext& ctx, const FakeRequest& req, const char* source, const char* object) {
  // Shared empty array used when the source is missing or not an array.
  static const json none = json::array();
  const json* found = fake_member(&ctx.script, source);
  const json& all = found && found->is_array() ? *found : none;
  // A copy, since std::map's operator[] needs a non-const map.
  auto q = req.query;
  // Slices [(page-1)*per_page, page*per_page); a zero for page or per_page falls back to the
  // defaults. Example: 120 items, per_page=50, page=3 gives items 100..119, count 20, total_pages
  // 3.
  std::size_t per_page = q.count("per_page") ? std::stoul(q["per_page"]) : 50;
  std::size_t page = q.count("page") ? std::stoul(q["page"]) : 1;
  if (per_page == 0) per_page = 50;
  if (page == 0) page = 1;
  json data = json::array();
  for (std::size_t i = (page - 1) * per_page; i < all.size() && i < page * per_page; ++i)
    data.push_back(json{{"object", object}, {"attributes", all[i]}});
  // At least 1, so an empty list reports one page.
  std::size_t total_pages = std::max<std::size_t>(1, (all.size() + per_page - 1) / per_page);
  json body{{"object", "list"}, {"data", data}};
  // Looked up by the request path, not by the source name.
  const json* announced = fake_member(fake_member(&ctx.script, "meta"), req.path);
  json announce = announced ? *announced : json();
  // "absent" drops meta entirely, "noPagination" sends an empty meta, and a number replaces only
  // total_pages.
  if (announce == "absent") return fake_json_reply(200, body);
  if (announce == "noPagination") {
    body["meta"] = json::object();
    return fake_json_reply(200, body);
  }
  if (announce.is_number()) total_pages = announce.get<std::size_t>();
  body["meta"] = json{{"pagination",
                       {{"total", all.size()},
                        {"count", data.size()},
                        {"per_page", per_page},
                        {"current_page", page},
                        {"total_pages", total_pages},
                        {"links", json::object()}}}};
  return fake_json_reply(200, body);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Exact, case-sensitive match returning the first hit; recorded names are lower case, so ask in
  // lower case.
  for (auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

json RecordedRequest::to_json() const {
  json h = json::array();
  // [name, value] pairs keep order and duplicates, which an object would lose.
  for (auto& [k, v] : headers) h.push_back(json::array({k, v}));
  return json{{"method", method}, {"target", target}, {"path", path},       {"query", query},
              {"headers", h},     {"body", body},     {"arrived", arrived}, {"answered", answered}};
}

struct FakePanel::Impl {
  // Concurrency hint 1 matches the single thread that runs io.
  asio::io_context io{1};
  // Set only for TLS; its presence picks the handshake in session and the scheme in base_url.
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  std::string ca_pem;

  // Guards script, log, clock, rate state, held_paths and holding; mutable so const accessors can
  // lock.
  mutable std::mutex mu;
  json script;
  std::vector<RecordedRequest> log;
  // One counter for both arrivals and answers, so any two events can be ordered; the first value
  // is 1, leaving 0 as "not yet".
  std::uint64_t clock = 0;

  // The rate limit's windows, by key and API.
  struct RateWindow {
    std::chrono::steady_clock::time_point start;
    std::uint32_t used = 0;
  };
  // Key is "a " or "c " plus the Authorization value, so the two APIs count apart even with one
  // key.
  std::map<std::string, RateWindow> rate_windows;
  std::size_t rate_refusals = 0;
  // Exact paths, without query, whose answers wait; holding counts those waiting now.
  std::set<std::string> held_paths;
  std::size_t holding = 0;
  // The waits of the held answers, by path; the io thread's own.
  std::vector<std::pair<std::string, asio::steady_timer*>> held_waits;

  // Lets the held answers for `path` (all of them when empty) go, and holds it no more.
  void release(std::string path) {
    {
      // The lock covers only held_paths; the timers belong to the io thread.
      std::lock_guard lk(mu);
      if (path.empty())
        held_paths.clear();
      else
        held_paths.erase(path);
    }
    // In serve, handle and the registration of the wait run on the io thread with no suspension
    // between them, so this posted cancel sees every request already marked held.
    asio::post(io, [this, path = std::move(path)] {
      for (auto& [p, t] : held_waits)
        if (path.empty() || p == path) t->cancel();
    });
  }
  // Swappable through set_time_source; read under mu.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };

  // Counts the request against its key's window; a refusal when the window is spent, else the headers to add.
  std::optional<Reply> rate_limit(const std::string& path, const bhttp::request<bhttp::string_body>& req,
                                  std::vector<std::pair<std::string, std::string>>& headers) {
    // No limit (nullopt, no headers) without "rateLimit", off the two API prefixes, or when the
    // limit is not a positive integer.
    const json* limits = fake_member(&script, "rateLimit");
    if (!limits) return std::nullopt;
    // rfind(x, 0) == 0 tests for a prefix.
    bool app = path.rfind("/api/application", 0) == 0;
    if (!app && path.rfind("/api/client", 0) != 0) return std::nullopt;
    const json* limit_v = fake_member(limits, app ? "application" : "client");
    if (!limit_v || !limit_v->is_number_integer() || limit_v->get<std::int64_t>() <= 0) return std::nullopt;
    auto limit = limit_v->get<std::uint32_t>();
    auto auth = req.find(bhttp::field::authorization);
    // Requests without Authorization all share one key per API.
    std::string key = (app ? "a " : "c ") + (auth == req.end() ? std::string() : std::string(auth->value()));
    auto t = now();
    RateWindow& w = rate_windows[key];
    // A new window starts on first use (used==0, which also covers a fresh map entry) or a minute
    // after start. Example, limit 2: requests at 0s and 10s pass with Remaining 1 and 0; one at
    // 20s gets 429 with Retry-After 40; one at 61s opens a new window.
    if (w.used == 0 || t - w.start >= std::chrono::minutes(1)) w = RateWindow{t, 0};
    headers.emplace_back("X-RateLimit-Limit", std::to_string(limit));
    if (w.used >= limit) {
      ++rate_refusals;
      // Rounded up so a partial second counts; the max below keeps Retry-After at least 1.
      auto left = std::chrono::ceil<std::chrono::seconds>(w.start + std::chrono::minutes(1) - t).count();
      Reply r =
          fake_json_reply(429, fake_envelope(429, "TooManyRequestsHttpException", "Too Many Attempts."));
      r.headers.insert(r.headers.end(), headers.begin(), headers.end());
      r.headers.emplace_back("X-RateLimit-Remaining", "0");
      r.headers.emplace_back("Retry-After", std::to_string(std::max<long long>(1, left)));
      return r;
    }
    // Only accepted requests use up the window.
    ++w.used;
    headers.emplace_back("X-RateLimit-Remaining", std::to_string(limit - w.used));
    return std::nullopt;
  }

  Reply handle(const bhttp::request<bhttp::string_body>& req) {
    // Holds mu for the whole request, so routing sees a steady script and log.
    std::lock_guard lk(mu);
    std::string target(req.target());
    auto qpos = target.find('?');
    std::string path = target.substr(0, qpos);
    std::string query = qpos == std::string::npos ? "" : target.substr(qpos + 1);
    std::string method(req.method_string());

    // Control requests return first: they are never logged, rate limited, delayed or held.
    if (path.rfind("/__fake/", 0) == 0) return control(method, path, req.body());

    RecordedRequest rec;
    rec.method = method;
    rec.target = target;
    rec.path = path;
    rec.query = query;
    for (auto& f : req) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      rec.headers.emplace_back(name, std::string(f.value()));
    }
    rec.body = req.body();
    // Pushed before route runs, since route reads log.back() for the headers.
    rec.arrived = ++clock;
    log.push_back(std::move(rec));
    std::vector<std::pair<std::string, std::string>> rate_headers;
    std::optional<Reply> refused = rate_limit(path, req, rate_headers);
    Reply r = refused ? std::move(*refused) : route(method, path, query, req);
    // A refusal already carries its rate headers.
    if (!refused) r.headers.insert(r.headers.end(), rate_headers.begin(), rate_headers.end());
    // latencyMs is added on top of any delay the route set.
    r.delay_ms += script.value("latencyMs", 0);
    r.held = held_paths.count(path) > 0;
    if (r.held) ++holding;
    // If the log is cleared before the answer, answered() ignores this stale index.
    r.log_index = log.size() - 1;
    return r;
  }

  // Runs under handle's lock, on the io thread.
  Reply control(const std::string& method, const std::string& path, const std::string& body) {
    if (path == "/__fake/requests") {
      json a = json::array();
      for (auto& r : log) a.push_back(r.to_json());
      return fake_json_reply(200, a);
    }
    if (path == "/__fake/script" && method == "POST") {
      // Parses without throwing; bad JSON comes back discarded.
      auto v = json::parse(body, nullptr, false);
      if (v.is_discarded() || !v.is_object())
        return fake_json_reply(400, json{{"error", "script is not a JSON object"}});
      script = std::move(v);
      return fake_json_reply(200, json::object());
    }
    if (path == "/__fake/reset" && method == "POST") {
      log.clear();
      return fake_json_reply(200, json::object());
    }
    if ((path == "/__fake/hold" || path == "/__fake/release") && method == "POST") {
      auto v = json::parse(body, nullptr, false);
      // A discarded parse fails is_object, so bad JSON also gets the 400.
      if (!v.is_object() || !v.contains("path") || !v["path"].is_string() || v["path"].empty())
        return fake_json_reply(400, json{{"error", "give the path"}});
      std::string held = v["path"];
      if (path == "/__fake/hold") {
        held_paths.insert(held);
        return fake_json_reply(200, json::object());
      }
      // on the io thread, which owns the waits; the lock is already held here
      held_paths.erase(held);
      // Unlike Impl::release this is already on the io thread, so it cancels directly and can
      // count what it released; requests not yet waiting are not counted.
      std::size_t released = 0;
      for (auto& [p, t] : held_waits)
        if (p == held) {
          t->cancel();
          ++released;
        }
      return fake_json_reply(200, json{{"released", released}});
    }
    // Unknown control paths and wrong methods get 404 with an empty object.
    return fake_json_reply(404, json::object());
  }

  Reply route(const std::string& method, const std::string& path, const std::string& query,
              const bhttp::request<bhttp::string_body>& req) {
    // Route order: scripted routes, then the key check, then the area handlers, then the built-in
    // lists, then 404.
    auto q = parse_query(query);
    // Headers come from the record handle just pushed, so their names are lower case.
    FakeRequest freq{method, path, q, log.back().headers, req.body(), false};
    FakeContext ctx{script, port, tls.has_value()};
    if (auto routes = script.find("routes"); routes != script.end()) {
      for (auto& rt : *routes) {
        // A route without "method" matches any method; the path must match exactly.
        if (rt.contains("method") && rt["method"] != method) continue;
        if (rt.value("path", "") != path) continue;
        bool match = true;
        if (auto rq = rt.find("query"); rq != rt.end())
          for (auto& [k, v] : rq->items())
            if (!q.count(k) || q[k] != v.get<std::string>()) match = false;
        if (!match) continue;
        int times = rt.value("times", -1);
        if (times == 0) continue;
        // Counts down in the script itself, so "times": 2 matches twice and later routes take
        // over; load or set resets it.
        if (times > 0) rt["times"] = times - 1;
        Reply r;
        r.status = rt.value("status", 200);
        // "raw" wins over "body" and is sent without a Content-Type unless "headers" gives one;
        // with neither the body is empty.
        if (rt.contains("raw")) {
          r.body = rt["raw"].get<std::string>();
        } else if (rt.contains("body")) {
          r.body = rt["body"].dump();
          r.headers.emplace_back("Content-Type", "application/json");
        }
        if (auto h = rt.find("headers"); h != rt.end())
          for (auto& [k, v] : h->items()) r.headers.emplace_back(k, v.get<std::string>());
        r.delay_ms = rt.value("delayMs", 0);
        r.hang = rt.value("hang", false);
        r.close = rt.value("close", false);
        r.hang_up = rt.value("hangUp", false);
        return r;
      }
    }

    bool app = path.rfind("/api/application", 0) == 0;
    bool client = !app && path.rfind("/api/client", 0) == 0;
    if (!app && !client) return fake_not_found();
    std::string key = script.value(app ? "adminKey" : "clientKey", "");
    auto auth = req.find(bhttp::field::authorization);
    // The key must be non-empty and match exactly as "Bearer <key>", so a client key on
    // /api/application gets 401.
    if (key.empty() || auth == req.end() || auth->value() != "Bearer " + key)
      return fake_json_reply(401, fake_envelope(401, "AuthenticationException", "Unauthenticated."));

    freq.application = app;
    using Area = std::optional<FakeReply> (*)(FakeContext&, const FakeRequest&);
    // Each area returns nullopt for what it does not handle; the first answer wins, ahead of the
    // built-ins below.
    for (Area area :
         {fake_console_routes, fake_files_routes, fake_manage_routes, fake_server_routes, fake_admin_routes})
      if (auto r = area(ctx, freq)) return std::move(*r);

    if (client && method == "GET" && path == "/api/client") {
      // type=admin-all reads allServers only if the script has it; otherwise servers.
      const char* source = q.count("type") && q["type"] == "admin-all" && script.contains("allServers")
                               ? "allServers"
                               : "servers";
      return fake_list(ctx, freq, source, "server");
    }
    const std::string prefix = "/api/client/servers/";
    if (client && path.rfind(prefix, 0) == 0) {
      // Example: "/api/client/servers/abc/resources" gives id "abc" and tail "/resources".
      std::string rest = path.substr(prefix.size());
      auto slash = rest.find('/');
      std::string id = rest.substr(0, slash);
      std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
      if (method == "GET" && tail == "/resources") {
        const json* attrs = fake_member(fake_member(&script, "resources"), id);
        if (!attrs) return fake_not_found();
        Reply r = fake_json_reply(200, json{{"object", "stats"}, {"attributes", *attrs}});
        // Sets this answer's delay; handle adds latencyMs on top.
        if (const json* d = fake_member(fake_member(&script, "resourceDelaysMs"), id))
          r.delay_ms = d->get<int>();
        return r;
      }
      if (method == "POST" && tail == "/power") {
        // An unknown server gets 404 before the signal is checked.
        if (!fake_known_server(script, id)) return fake_not_found();
        auto body = json::parse(req.body(), nullptr, false);
        // A non-object body or a missing signal becomes "", which fails the check with 422.
        std::string signal = body.is_object() ? body.value("signal", "") : "";
        if (signal != "start" && signal != "stop" && signal != "restart" && signal != "kill")
          return fake_json_reply(
              422, fake_envelope(422, "ValidationException", "The selected signal is invalid."));
        Reply r;
        r.status = 204;
        return r;
      }
    }
    if (app && method == "GET") {
      if (path == "/api/application/nodes") return fake_list(ctx, freq, "nodes", "node");
      if (path == "/api/application/users") return fake_list(ctx, freq, "users", "user");
      if (path == "/api/application/servers") return fake_list(ctx, freq, "adminServers", "server");
    }
    return fake_not_found();
  }

  void answered(std::size_t index) {
    // Stamped just before the write starts, so it marks an answer begun, not delivered.
    std::lock_guard lk(mu);
    if (index < log.size()) log[index].answered = ++clock;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Kept across requests so bytes already read for a pipelined request are not lost.
    beast::flat_buffer buf;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // 64 MiB, so large uploads pass the parser's body limit.
      parser.body_limit(64 * 1024 * 1024);
      boost::system::error_code ec;
      co_await bhttp::async_read(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
      // A read error or the peer closing ends the connection.
      if (ec) co_return;
      auto req = parser.release();
      Reply r = handle(req);
      if (r.held) {
        // Never expires by itself; only a cancel from release ends the wait, and the answer then
        // goes out whatever ec says.
        asio::steady_timer t(io, asio::steady_timer::time_point::max());
        std::string target(req.target());
        // Keyed by path without query, like held_paths; the pointer to the local timer is removed
        // below before the timer dies.
        held_waits.emplace_back(target.substr(0, target.find('?')), &t);
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        std::erase_if(held_waits, [&](const auto& w) { return w.second == &t; });
        std::lock_guard lk(mu);
        // Under mu, because the test thread reads holding.
        --holding;
      }
      if (r.delay_ms > 0 || r.hang) {
        // Any delay or hang runs after a hold ends.
        asio::steady_timer t(co_await asio::this_coro::executor);
        if (r.hang)
          t.expires_at(asio::steady_timer::time_point::max());
        else
          t.expires_after(std::chrono::milliseconds(r.delay_ms));
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // A hung request returns without answering, so its answered stamp stays 0.
        if (r.hang) co_return;
      }
      // "close" drops the connection without a reply, after any delay.
      if (r.close) co_return;
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), req.version()};
      res.set(bhttp::field::server, "fake-panel");
      bool fixed_length = false, chunked = false;
      for (auto& [k, v] : r.headers) {
        // A scripted Transfer-Encoding is not copied; marking the response chunked lets beast
        // write that header itself.
        if (beast::iequals(k, "Transfer-Encoding")) {
          chunked = true;  // a reply that announces no length
          continue;
        }
        res.set(k, v);
        if (beast::iequals(k, "Content-Length")) fixed_length = true;
      }
      res.body() = std::move(r.body);
      res.keep_alive(req.keep_alive());
      // A scripted Content-Length stays, even when the body is shorter (a reply cut short).
      if (chunked)
        res.chunked(true);
      else if (!fixed_length)
        res.prepare_payload();
      // Stamped before the write.
      answered(r.log_index);
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      // "hangUp" closes after this answer even when keep-alive was asked.
      if (ec || !res.keep_alive() || r.hang_up) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket sock) {
    // A failed handshake ends the session; after serve returns, TLS shuts down before the socket
    // goes.
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(sock), *tls);
      boost::system::error_code ec;
      co_await stream.async_handshake(asio::ssl::stream_base::server,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      co_await serve(stream);
      co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await serve(sock);
      boost::system::error_code ec;
      sock.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  // Each connection gets its own detached coroutine, so a held or hung one does not block others;
  // an accept error ends the loop.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(s)), asio::detached);
    }
  }
};

// Order matters: the script and TLS context are set before any connection can arrive, and the
// accept loop is spawned before the thread so io.run has work.
FakePanel::FakePanel(bool tls, json script) : impl_(std::make_shared<Impl>()) {
  impl_->script = std::move(script);
  if (tls) {
    const TestPki& pki = test_pki();
    impl_->ca_pem = pki.ca_pem;
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(pki.cert_pem));
    impl_->tls->use_private_key(asio::buffer(pki.key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the OS pick a free port, read back below.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // The thread uses the raw Impl pointer; impl_ outlives it because the destructor joins first.
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->io.run();
    // Releases the io thread's OpenSSL thread state before it exits.
    OPENSSL_thread_stop();
  });
}

FakePanel::~FakePanel() {
  // stop makes run return with coroutines still suspended; joining before Impl is destroyed keeps
  // the thread off freed state.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakePanel::port() const {
  return impl_->port;
}
std::string FakePanel::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}
const std::string& FakePanel::ca_pem() const {
  return impl_->ca_pem;
}

void FakePanel::load(json script) {
  // Replaces the whole script, route counts included; the log and rate windows stay.
  std::lock_guard lk(impl_->mu);
  impl_->script = std::move(script);
}

void FakePanel::set(const std::string& key, json value) {
  std::lock_guard lk(impl_->mu);
  // Replaces one top-level member.
  impl_->script[key] = std::move(value);
}

void FakePanel::add_route(json route) {
  std::lock_guard lk(impl_->mu);
  // Appended after existing routes, so an earlier match wins; a missing "routes" becomes an array.
  impl_->script["routes"].push_back(std::move(route));
}

std::size_t FakePanel::rate_refusals() const {
  std::lock_guard lk(impl_->mu);
  return impl_->rate_refusals;
}

void FakePanel::set_time_source(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard lk(impl_->mu);
  impl_->now = std::move(now);
}

void FakePanel::update(const std::function<void(json&)>& change) {
  // change runs under mu, so it must not call other FakePanel methods (the mutex is not
  // recursive).
  std::lock_guard lk(impl_->mu);
  change(impl_->script);
}

void FakePanel::hold(std::string path) {
  // Only requests arriving after this are held; the path is exact, without query.
  std::lock_guard lk(impl_->mu);
  impl_->held_paths.insert(std::move(path));
}

std::size_t FakePanel::holding() const {
  std::lock_guard lk(impl_->mu);
  return impl_->holding;
}

void FakePanel::release() {
  impl_->release({});
}

void FakePanel::release(const std::string& path) {
  // An empty path is ignored, so it cannot release everything by accident.
  if (!path.empty()) impl_->release(path);
}

std::vector<RecordedRequest> FakePanel::requests() const {
  std::lock_guard lk(impl_->mu);
  // A copy taken under the lock; later requests do not change it.
  return impl_->log;
}

std::vector<RecordedRequest> FakePanel::requests_ending(std::string_view suffix) const {
  std::vector<RecordedRequest> out;
  // Works on a snapshot; e.g. "/power" matches "/api/client/servers/abc/power".
  for (auto& r : requests())
    if (r.path.size() >= suffix.size() &&
        r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(r);
  return out;
}

void FakePanel::clear_requests() {
  std::lock_guard lk(impl_->mu);
  // The clock keeps counting, so later arrivals still number higher than earlier ones.
  impl_->log.clear();
}

json FakePanel::default_script() {
  return json{{"clientKey", kClientKey},
              {"adminKey", kAdminKey},
              {"servers", json::array()},
              {"routes", json::array()}};
}

json FakePanel::server(const std::string& identifier, const std::string& name, std::uint16_t port) {
  json alloc{{"object", "allocation"},
             {"attributes",
              {{"id", port},
               {"ip", "127.0.0.1"},
               {"ip_alias", nullptr},
               {"port", port},
               {"notes", nullptr},
               {"is_default", true}}}};
  return json{{"server_owner", true},
              {"identifier", identifier},
              {"uuid", identifier + "-0000-4000-8000-000000000000"},
              {"name", name},
              {"node", "Node 1"},
              {"description", ""},
              {"limits", {{"memory", 1024}, {"swap", 0}, {"disk", 5120}, {"io", 500}, {"cpu", 200}}},
              {"is_suspended", false},
              {"is_installing", false},
              {"relationships", {{"allocations", {{"object", "list"}, {"data", json::array({alloc})}}}}}};
}

json FakePanel::stats(const std::string& state, double cpu, std::uint64_t memory, std::uint64_t disk) {
  return json{{"current_state", state},
              {"is_suspended", false},
              {"resources",
               {{"memory_bytes", memory},
                {"cpu_absolute", cpu},
                {"disk_bytes", disk},
                {"network_rx_bytes", 0},
                {"network_tx_bytes", 0},
                {"uptime", 0}}}};
}

std::uint16_t refused_port() {
  // The OS picks the port for a listener that is closed at once, so nothing listens there right
  // after.
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::uint16_t p = a.local_endpoint().port();
  a.close();
  return p;
}

}  // namespace vorn::test
