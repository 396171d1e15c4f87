#pragma once
// The one rule for webhook URLs, shared by the alert commands (a URL being saved), a backup import and the
// sender (a URL read back from the vault).
#include <string_view>

#include "alerts/book.h"
#include "util/result.h"
#include "util/url.h"

namespace vorn {

inline constexpr std::size_t kMaxWebhookUrlChars = 2048;

// The parsed URL to post to, or the first rule broken: "URL de webhook invalide", "L'URL doit commencer
// par http:// ou https://", "L'URL ne doit pas contenir d'identifiants", or for a Discord webhook an https
// address on one of Discord's webhook hosts under "/api/webhooks/", else "Ce n'est pas une URL de webhook
// Discord (https://discord.com/api/webhooks/…)".
Result<WebUrl> check_webhook_url(WebhookKind kind, std::string_view url);

}  // namespace vorn
