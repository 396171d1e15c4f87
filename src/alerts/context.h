#pragma once
// What an alert hands to the automations that it starts: the alerting server, and the alert's French text
// for the "{server}" and "{alert}" placeholders.
#include <string>

namespace vorn {

struct AlertContext {
  std::string panel_id;
  std::string identifier;
  std::string server_name;
  std::string alert_message;
  // The alert's text for Discord, the names of players and servers in it escaped (WebhookEvent).
  std::string alert_markup;
};

}  // namespace vorn
