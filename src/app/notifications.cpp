#include "app/notifications.h"

#include <cstdio>
#include <string>

#include "bridge/app.h"
#include "i18n/english_ui.h"
#include "i18n/i18n.h"
#include "platform/notifier.h"

namespace vorn {

namespace {

void report_failure(const std::string& error) {
  // One write, so that lines from concurrent notifications do not interleave.
  std::string line = "notification impossible : " + error + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string shown(std::string_view text) {
  return english_ui() ? translate(text, 0) : std::string(text);
}

}  // namespace

void show_notification(App& app, std::string_view title, std::string_view body) {
  // Title first, then body, each translated as one whole text.
  std::string t = shown(title);
  std::string b = shown(body);
  auto notifier = app.state<Notifier>();
  if (!notifier) {
    report_failure("aucun service de notification");
    return;
  }
  notifier->show(std::move(t), std::move(b), report_failure);
}

}  // namespace vorn
