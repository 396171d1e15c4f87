#pragma once
// Delivery of one event to one webhook of the alert book: the URL read from the key vault and checked, the
// body in Discord's webhook form or in the program's own JSON, one POST with at most one retry (429 or 5xx,
// after the wait Retry-After asks for, at most 5 seconds), and the outcome recorded as the webhook's
// delivery status. No text of a delivery (status, error, standard error) ever holds the URL.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/book.h"
#include "alerts/state.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

class Clock;

struct WebhookEvent {
  struct RuleRef {
    std::string id;
    std::string name;
    Metric metric = Metric::Cpu;
    std::optional<double> threshold;
    std::uint32_t for_mins = 0;
  };
  struct ServerRef {
    std::string identifier;
    std::string name;
  };

  std::string kind;  // "test", "alert.triggered", "alert.resolved", "automation"
  std::string title;
  std::string text;
  // The title and text for Discord, where they are markup: the same with every part that comes from a
  // game server or a panel (player and server names) escaped; absent when they hold no such part.
  std::optional<std::string> discord_title;
  std::optional<std::string> discord_text;
  std::optional<RuleRef> rule;
  std::optional<std::string> panel;
  std::optional<ServerRef> server;
  std::optional<double> value;
  std::uint64_t at = 0;  // Unix seconds
};

// `text` as Discord shows it literally: every ASCII punctuation character, which its markup may give a
// meaning to (links, emphasis, mentions, headings, ...), behind a backslash.
std::string discord_escape(std::string_view text);

// The event that webhook_test sends.
WebhookEvent test_event(std::uint64_t at);

// At most `max` characters: longer texts keep their first max - 1 and end with "…".
std::string truncate_chars(std::string_view text, std::size_t max);
// "1970-01-01T00:00:00Z"
std::string utc_timestamp(std::uint64_t at);
// The bodies, compact, keys in byte order.
std::string discord_body(const WebhookEvent& event);
std::string own_body(const WebhookEvent& event);
// The wait before the one retry, from the reply's Retry-After value (absent: 1 second); at most 5 seconds.
std::chrono::nanoseconds retry_wait(const std::optional<std::string>& retry_after);

// Delivers `event` to `webhook` with the state's client; records and answers the outcome (nothing on
// success). Reads the vault on the blocking pool; waits on `clock`.
Task<Result<void>> send_webhook(AlertState& state, Clock& clock, Webhook webhook, WebhookEvent event);

}  // namespace vorn
