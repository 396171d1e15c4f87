/*
 * Formats webhook events and delivers them. send_webhook reads the URL from the vault on the
 * blocking pool and checks it against the webhook's kind. It may translate the texts to English,
 * then builds the Discord or the program's own JSON body. It posts once with at most one retry,
 * records the outcome through record_delivery, and returns it. The formatting helpers (escaping,
 * truncation, timestamps, retry wait) are used by the body builders and the retry loop.
 */
#include "alerts/webhook.h"

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "alerts/webhook_url.h"
#include "i18n/english_ui.h"
#include "i18n/i18n.h"
#include "store/vault.h"
#include "util/clock.h"
#include "util/runtime.h"
#include "util/text.h"

namespace vorn {

namespace {

using nlohmann::json;

// Limits on the Discord embed's title and description, counted in characters by truncate_chars.
constexpr std::size_t kTitleChars = 256;
constexpr std::size_t kDescriptionChars = 4000;

// `id` is taken by value because a coroutine keeps its parameters in its frame, and a reference
// could outlive the caller's string.
boost::asio::awaitable<std::optional<Result<std::string>>> read_url_on_pool(std::string id) {
  co_return read_key(id, KeyKind::Webhook);
}

// The vault may be a D-Bus peer: read it off the runtime's threads.
Task<Result<std::string>> read_url(const std::string& id) {
  std::optional<Result<std::string>> url =
      co_await boost::asio::co_spawn(blocking_pool(), read_url_on_pool(id), boost::asio::use_awaitable);
  co_return std::move(*url);
}

// Any kind other than test and alert.resolved, including alert.triggered and automation, gets the
// third colour.
int embed_color(std::string_view kind) {
  if (kind == "test") return 0x6C93FF;
  if (kind == "alert.resolved") return 0x3ECF8E;
  return 0xF0A03C;
}

// JSON has no NaN or infinity, so absent and non-finite values become null.
json number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// Digits with an optional fraction and exponent, or inf, infinity, nan; an optional sign; nothing else.
std::optional<double> parse_decimal(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  std::string lower;
  for (char c : body) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    // The sign is applied by hand, so "-inf" gives negative infinity.
    double v = lower == "nan" ? std::nan("") : HUGE_VAL;
    return !s.empty() && s.front() == '-' ? -v : v;
  }
  // At least one digit is needed across the integer and fraction parts: "5", ".5" and "5." pass,
  // while "." and "" fail. An exponent needs digits, so "1e" fails. Only a full match reaches
  // strtod, which reads the original string, sign included.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  return std::strtod(std::string(s).c_str(), nullptr);
}

// The line holds only the webhook id and the outcome text.
void diagnostic(const std::string& id, const std::string& message) {
  std::string line = fmt::format("webhook {} : {}\n", id, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// For example, "[x](y)" becomes "\[x\]\(y\)". Spaces, control characters and UTF-8 bytes pass
// unchanged.
std::string discord_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c > ' ' && c < 0x7F && !std::isalnum(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

WebhookEvent test_event(std::uint64_t at) {
  WebhookEvent e;
  e.kind = "test";
  e.title = "🧪 Test Vorn";
  e.text = "Ce webhook est bien relié à Vorn : les alertes arriveront ici.";
  e.at = at;
  return e;
}

// For example, max 5 with "abcdefg" gives "abcd…", 5 characters. The loop stops on the lead byte
// that would start the character at position max, so a multi-byte character is never split.
std::string truncate_chars(std::string_view text, std::size_t max) {
  if (char_count(text) <= max) return std::string(text);
  // Cut after max - 1 characters: skip that many lead bytes.
  std::size_t chars = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max - 1) break;
    ++chars;
  }
  return std::string(text.substr(0, i)) + "…";
}

// Converts in UTC.
std::string utc_timestamp(std::uint64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// An empty allowed_mentions parse list keeps any mention in the text from notifying anyone. The
// Discord variants of the title and text are used when present, and the plain ones otherwise.
std::string discord_body(const WebhookEvent& e) {
  json fields = json::array();
  if (e.server)
    fields.push_back(
        {{"inline", true},
         {"name", "Serveur"},
         {"value", fmt::format("{} (`{}`)", discord_escape(e.server->name), e.server->identifier)}});
  if (e.panel) fields.push_back({{"inline", true}, {"name", "Panel"}, {"value", *e.panel}});
  json embed = {{"color", embed_color(e.kind)},
                {"description", truncate_chars(e.discord_text.value_or(e.text), kDescriptionChars)},
                {"fields", std::move(fields)},
                {"footer", {{"text", "Vorn"}}},
                {"timestamp", utc_timestamp(e.at)},
                {"title", truncate_chars(e.discord_title.value_or(e.title), kTitleChars)}};
  json body = {{"allowed_mentions", {{"parse", json::array()}}},
               {"embeds", json::array({std::move(embed)})},
               {"username", "Vorn"}};
  return body.dump();
}

// Every key is always present, with absent parts as null. "at" holds Unix seconds and "time" holds
// the same instant as text.
std::string own_body(const WebhookEvent& e) {
  json rule = nullptr;
  if (e.rule)
    rule = {{"forMins", e.rule->for_mins},
            {"id", e.rule->id},
            {"metric", metric_text(e.rule->metric)},
            {"name", e.rule->name},
            {"threshold", number_or_null(e.rule->threshold)}};
  json server = nullptr;
  if (e.server) server = {{"identifier", e.server->identifier}, {"name", e.server->name}};
  json body = {{"at", e.at},
               {"event", e.kind},
               {"panel", e.panel ? json(*e.panel) : json(nullptr)},
               {"rule", std::move(rule)},
               {"server", std::move(server)},
               {"source", "vorn"},
               {"text", e.text},
               {"time", utc_timestamp(e.at)},
               {"title", e.title},
               {"value", number_or_null(e.value)}};
  return body.dump();
}

// For example, "2.5" waits 2.5 seconds, "120" is clamped to 60 and then capped at 5, and "-3"
// waits 0. Absent, non-printable, unparsable or NaN values wait 1 second, and "inf" ends at 5.
std::chrono::nanoseconds retry_wait(const std::optional<std::string>& retry_after) {
  using namespace std::chrono;
  constexpr nanoseconds one = seconds(1), most = seconds(5);
  if (!retry_after) return one;
  for (unsigned char c : *retry_after)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return one;
  auto v = parse_decimal(*retry_after);
  if (!v || std::isnan(*v)) return one;
  double secs = std::clamp(*v, 0.0, 60.0);
  auto wait = nanoseconds(static_cast<std::int64_t>(secs * 1e9));
  return std::min(wait, most);
}

// The client, the URL and the URL check are tried in order; the first failure becomes the outcome
// and nothing is sent.
Task<Result<void>> send_webhook(AlertState& state, Clock& clock, Webhook webhook, WebhookEvent event) {
  auto url = co_await read_url(webhook.id);
  std::optional<std::string> outcome;
  std::optional<WebUrl> target;
  if (!state.client) {
    outcome = "Client HTTP indisponible";
  } else if (!url) {
    outcome = "URL du webhook introuvable dans le coffre";
  } else if (auto checked = check_webhook_url(webhook.kind, *url); !checked) {
    outcome = checked.error();
  } else {
    target = std::move(*checked);
  }

  if (target) {
    // Translation happens only when a request will go out, and covers every text variant.
    if (english_ui()) {
      event.title = translate(event.title, 0);
      event.text = translate(event.text, 0);
      if (event.discord_title) event.discord_title = translate(*event.discord_title, 0);
      if (event.discord_text) event.discord_text = translate(*event.discord_text, 0);
    }
    http::Request req;
    req.method = "POST";
    req.url = target->href();
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = webhook.kind == WebhookKind::Discord ? discord_body(event) : own_body(event);
    // A 2xx ends the loop with no outcome, and a transport error ends it without a retry. The
    // first 429 or 5xx waits and retries once; a second one, or any other status, becomes the
    // outcome.
    for (bool retried = false;;) {
      auto reply = co_await state.client->send(req);
      if (!reply) {
        outcome = reply.error() == "operation timed out" ? std::string("Délai dépassé")
                                                         : "Envoi impossible : " + reply.error();
        break;
      }
      int status = reply->status;
      if (status >= 200 && status <= 299) break;
      if ((status == 429 || (status >= 500 && status <= 599)) && !retried) {
        retried = true;
        // The wait uses the monotonic clock, so changes of wall time do not stretch or shorten it.
        co_await clock.sleep_until(clock.mono_now() + std::chrono::duration_cast<MonoClock::duration>(
                                                          retry_wait(reply->header("retry-after"))));
        continue;
      }
      if (status == 401 || status == 403 || status == 404)
        outcome = fmt::format("Webhook refusé ou supprimé (HTTP {})", status);
      else
        outcome = fmt::format("Réponse HTTP {}", status);
      break;
    }
  }

  // Every path ends here. Success records ok with no error; a failure is logged, recorded and
  // returned. record_delivery drops the record if the webhook left the book meanwhile.
  if (outcome) diagnostic(webhook.id, *outcome);
  record_delivery(state, webhook.id, DeliveryStatus{!outcome, clock.unix_now(), outcome});
  if (outcome) co_return fail(std::move(*outcome));
  co_return Result<void>{};
}

}  // namespace vorn
