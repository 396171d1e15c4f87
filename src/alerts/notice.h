#pragma once
// One alert or return to normal to tell, its French text and its webhook event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/book.h"
#include "alerts/webhook.h"

namespace vorn {

struct AlertNotice {
  // Percent for cpu, memory and disk; the online count for empty, join and leave; absent for stopped and
  // for some returns to normal.
  std::optional<double> value;
  Rule rule;
  std::string panel_id;
  std::string identifier;
  std::string server_name;
  std::vector<std::string> names;  // players who joined or left
  std::uint64_t at = 0;            // Unix seconds
  std::uint32_t count = 0;         // players who joined or left
  bool resolved = false;
};

// "CPU à 97 % (seuil 90 %) depuis 5 min", "Retour à la normale · CPU à 40 %", "Alice, Bob ont rejoint (7
// connectés)", ...
std::string alert_text(const AlertNotice& notice);
// "alert.triggered" or "alert.resolved", titled "🔔 {rule} — {server}" or "✅ {rule} — {server}".
WebhookEvent alert_webhook_event(const AlertNotice& notice, std::string_view panel_name);

}  // namespace vorn
