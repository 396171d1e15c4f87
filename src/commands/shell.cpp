// The page's shell commands: what the program is, and a test notice.
#include <fmt/format.h>

#include "app/notifications.h"
#include "bridge/dispatcher.h"

namespace vorn {
namespace {

void app_info(Invocation inv) {
#if defined(_WIN32)
  constexpr const char* os = "windows";
#elif defined(__APPLE__)
  constexpr const char* os = "macos";
#else
  constexpr const char* os = "linux";
#endif
  // Members in this order, so the text is written by hand rather than from a (sorted) object.
  inv.resolve_text(fmt::format(R"({{"name":"vorn","version":"{}","os":"{}"}})", VORN_VERSION, os));
}

void test_notification(Invocation inv) {
  show_notification(inv.app(), "Vorn", "Les notifications fonctionnent.");
  inv.resolve_null();
}

}  // namespace

VORN_COMMAND(app_info, app_info);
VORN_COMMAND(test_notification, test_notification);

}  // namespace vorn
