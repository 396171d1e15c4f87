#pragma once
// A fake game-server panel on 127.0.0.1 (plain HTTP or TLS with a test CA made at start), speaking the
// panel's public client API and Application API: paged server, node, user and server lists, server
// resources, power signals, key checks and the panel's error envelope. Failures are scripted per route
// (status, body, delay, a hung answer, a dropped connection). Every request is recorded.
//
// Script (JSON; the same form for tests and for the fake-panel program):
//   {
//     "clientKey": "ptlc_...", "adminKey": "ptla_...",            // keys the panel accepts
//     "servers": [ {client API server attributes} ],             // GET /api/client
//     "allServers": [ ... ],                                     // with type=admin-all (default: servers)
//     "resources": { "<identifier>": {stats attributes} },       // GET /api/client/servers/<id>/resources
//     "resourceDelaysMs": { "<identifier>": 300 },
//     "nodes": [ {...} ], "users": [ {...} ], "adminServers": [ {...} ],   // /api/application/...
//     "meta": { "/api/client": "absent" | "noPagination" | <total_pages> },  // what lists announce
//     "latencyMs": 0,                                            // added to every answer
//     "rateLimit": {"client": 720, "application": 240},         // per key and minute; absent: no limit
//     "routes": [ {"method": "GET", "path": "/api/client", "query": {"page": "2"},
//                  "status": 500, "body": <JSON> | "raw": "<text>", "headers": {"Location": "..."},
//                  "delayMs": 0, "hang": false, "close": false, "hangUp": false, "times": -1} ]
//   }
// Routes are matched first, in order, before any key check; "times" counts down to 0 (-1: forever). "hang"
// never answers, "close" ends the connection instead of answering, "hangUp" ends it once the answer is sent.
// With "rateLimit", every API request counts in a one-minute window per key (the Authorization header) and
// API (client or application), the window starting at its first request: answers carry X-RateLimit-Limit and
// X-RateLimit-Remaining, and a request beyond the limit is answered 429 with Retry-After (the seconds left in
// the window), before routes and key checks.
//
// Control endpoints for browser tests (never recorded): GET /__fake/requests, POST /__fake/script
// (replaces the script), POST /__fake/reset (forgets the recorded requests), POST /__fake/hold {"path"} and
// POST /__fake/release {"path"} (hold() and release(path) below; the release answers how many went).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;                                         // raw, without '?'
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  std::uint64_t arrived = 0;   // on one clock of events shared with `answered`
  std::uint64_t answered = 0;  // 0 while no answer was sent
  std::optional<std::string> header(std::string_view name) const;
  nlohmann::json to_json() const;
};

class FakePanel {
 public:
  explicit FakePanel(bool tls = false, nlohmann::json script = default_script());
  ~FakePanel();
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>" or "https://..."
  // The test CA (PEM) that signed the TLS certificate; empty for plain HTTP.
  const std::string& ca_pem() const;

  void load(nlohmann::json script);
  // Changes one member of the script.
  void set(const std::string& key, nlohmann::json value);
  void add_route(nlohmann::json route);
  // Changes the script in place, under the panel's lock.
  void update(const std::function<void(nlohmann::json&)>& change);

  // Requests for `path` are answered only once release() is called: the test decides when a request under
  // way ends. The answer is otherwise the one the script gives.
  void hold(std::string path);
  // The requests held now.
  std::size_t holding() const;
  // Answers every held request and holds no more; or only those for `path`.
  void release();
  void release(const std::string& path);

  std::vector<RecordedRequest> requests() const;
  // Requests refused with 429 by the rate limit.
  std::size_t rate_refusals() const;
  // The time the rate-limit windows are measured on (default: the steady clock).
  void set_time_source(std::function<std::chrono::steady_clock::time_point()> now);
  // Requests whose path ends with `suffix`.
  std::vector<RecordedRequest> requests_ending(std::string_view suffix) const;
  void clear_requests();

  // A script with the keys below, no servers and no lists.
  static nlohmann::json default_script();
  static constexpr const char* kClientKey = "ptlc_testclientkey0123456789";
  static constexpr const char* kAdminKey = "ptla_testadminkey0123456789";

  // Client API attributes of one server with one default allocation (127.0.0.1:<port>).
  static nlohmann::json server(const std::string& identifier, const std::string& name,
                               std::uint16_t port = 25565);
  // Stats attributes of a resources reply.
  static nlohmann::json stats(const std::string& state, double cpu = 0, std::uint64_t memory = 0,
                              std::uint64_t disk = 0);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The test CA and the certificate for 127.0.0.1 (and localhost) that the fake peers serve TLS with, made in
// memory once per process.
struct TestPki {
  std::string ca_pem, cert_pem, key_pem;
};
const TestPki& test_pki();

// A port on 127.0.0.1 where nothing listens (connections are refused).
std::uint16_t refused_port();

}  // namespace vorn::test
