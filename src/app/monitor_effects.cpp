/*
 * Adapts monitor callbacks to the shell through a weak App reference. Each call locks it first and
 * does nothing once the app is gone. Notices go to show_notification and change signals to
 * refresh_tray.
 */
#include "app/monitor_effects.h"

#include "app/notifications.h"
#include "app/tray.h"
#include "bridge/app.h"

namespace vorn {
namespace {

class ShellMonitorEffects : public MonitorEffects {
 public:
  explicit ShellMonitorEffects(std::weak_ptr<App> app) : app_(std::move(app)) {}
  void notify(std::string title, std::string body) override {
    if (auto app = app_.lock()) show_notification(*app, title, body);
  }
  void changed() override {
    if (auto app = app_.lock()) refresh_tray(*app);
  }

 private:
  std::weak_ptr<App> app_;
};

}  // namespace

std::shared_ptr<MonitorEffects> shell_monitor_effects(std::weak_ptr<App> app) {
  return std::make_shared<ShellMonitorEffects>(std::move(app));
}

}  // namespace vorn
