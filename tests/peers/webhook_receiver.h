#pragma once
// A webhook receiver on 127.0.0.1: records every request (method, path, headers, body) and answers each
// with the next scripted reply, or 204 when none is left. A reply can carry headers, come late, or never
// come (the client's time limit then ends the request).
//
// As a program (tests/peers/main), it also answers GET /__hooks/requests (the recorded requests as JSON)
// and POST /__hooks/replies (appends replies: [{"status", "headers", "delayMs", "hang"}]), never recorded.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/settle.h"

namespace vorn::test {

struct HookReply {
  HookReply(int status = 204, std::vector<std::pair<std::string, std::string>> headers = {},
            std::chrono::milliseconds delay = std::chrono::milliseconds(0), bool hang = false)
      : status(status), headers(std::move(headers)), delay(delay), hang(hang) {}
  int status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay;
  bool hang;
};

struct HookRequest {
  std::string method;
  std::string path;                                          // with its query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::chrono::steady_clock::time_point arrived;
  std::optional<std::string> header(std::string_view name) const;
  nlohmann::json to_json() const;
};

class WebhookReceiver {
 public:
  WebhookReceiver();
  ~WebhookReceiver();
  WebhookReceiver(const WebhookReceiver&) = delete;
  WebhookReceiver& operator=(const WebhookReceiver&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;
  // Queues the reply to the next request that has none yet.
  void reply(HookReply r);
  std::vector<HookRequest> requests() const;
  // Waits (in real time, bounded) until `n` requests arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = kPatience) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::test
