#include "app/startup.h"

#include "bridge/app.h"
#include "app/pending.h"
#include "console/sessions.h"
#include "files/transfers.h"

namespace vorn {

namespace {
// The page's --bg of the dark and light themes; the boot screen's gradient ends in the dark one.
constexpr std::string_view kDark = "#0b0d12";
constexpr std::string_view kLight = "#f3f4f7";
}  // namespace

void register_startup_states(App& app) {
  app.manage(std::make_shared<Sessions>());
  app.manage(std::make_shared<Transfers>());
  app.manage(std::make_shared<Pending>());
}

std::string_view window_background(std::string_view page, Theme theme, bool desktop_prefers_dark) {
  // Only the console window page has a query of its own; every other page opens on the boot screen.
  if (page.find("console=") == std::string_view::npos) return kDark;
  switch (theme) {
    case Theme::Dark:
      return kDark;
    case Theme::Light:
      return kLight;
    case Theme::System:
      break;
  }
  return desktop_prefers_dark ? kDark : kLight;
}

}  // namespace vorn
