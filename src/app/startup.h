#pragma once
// What every host registers on its application before the event loop starts, in order, and what a new
// window shows before its page has painted.
#include <string_view>

#include "store/settings.h"

namespace vorn {
class App;
// The managed states Sessions and Transfers, then Pending.
void register_startup_states(App& app);

// The colour ("#rrggbb") that a window showing `page` paints from its first frame, so that no default
// background flashes before the page's own: the boot screen's (dark in every theme) for the main page, the
// page background of the theme for the others (console windows), "system" following the desktop.
std::string_view window_background(std::string_view page, Theme theme, bool desktop_prefers_dark);
}  // namespace vorn
