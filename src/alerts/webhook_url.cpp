/*
 * Checks a webhook URL text against the shared rules and answers either the parsed URL or the
 * French message of the first rule it breaks. The bytes must be valid UTF-8, and the trimmed text
 * must be non-empty and at most kMaxWebhookUrlChars characters long before it is parsed.
 */
#include "alerts/webhook_url.h"

#include <array>
#include <variant>

#include "util/text.h"

namespace vorn {

namespace {

constexpr const char* kInvalid = "URL de webhook invalide";
constexpr const char* kScheme = "L'URL doit commencer par http:// ou https://";
constexpr std::array<std::string_view, 4> kDiscordHosts = {"discord.com", "discordapp.com", "ptb.discord.com",
                                                           "canary.discord.com"};
constexpr std::string_view kDiscordPath = "/api/webhooks/";

}  // namespace

Result<WebUrl> check_webhook_url(WebhookKind kind, std::string_view url) {
  if (!valid_utf8(url)) return fail(kInvalid);
  std::string_view t = trim_white_space(url);
  if (t.empty() || char_count(t) > kMaxWebhookUrlChars) return fail(kInvalid);
  auto parsed = parse_web_url(t);
  if (auto* fault = std::get_if<UrlFault>(&parsed))
    return fail(*fault == UrlFault::NotWeb ? kScheme : kInvalid);
  auto& u = std::get<WebUrl>(parsed);
  if ((u.scheme != "http" && u.scheme != "https") || u.host.empty()) return fail(kScheme);
  if (!u.username.empty() || !u.password.empty()) return fail("L'URL ne doit pas contenir d'identifiants");
  if (kind == WebhookKind::Discord) {
    bool host_ok = false;
    for (auto h : kDiscordHosts) host_ok = host_ok || u.host == h;
    if (u.scheme != "https" || !host_ok || u.path.size() < kDiscordPath.size() ||
        u.path.compare(0, kDiscordPath.size(), kDiscordPath) != 0)
      return fail("Ce n'est pas une URL de webhook Discord (https://discord.com/api/webhooks/…)");
  }
  return std::move(u);
}

}  // namespace vorn
