#pragma once
// The tray icon "main": created by the setup step, rebuilt from the monitor by refresh_tray whenever what
// it shows may have changed, and its handlers.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray_model.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

class App;
struct TrayIconEvent;

// The program's default window icon, kept once for the tray (the first image set stays).
void set_tray_base_icon(TrayImage image);
std::optional<TrayImage> tray_base_icon();

// Creates the tray icon "main" with the tooltip "Vorn", the menu without panels and the base icon, and
// attaches the handlers. The error is the tray's own text (the caller reports it); on success the caller
// marks the tray as present.
Result<void> create_tray(App& app);

// Rebuilds the menu, tooltip and icon of "main" from the monitor. Silent: without a tray or a monitor it
// does nothing, and what the tray refuses keeps its old value. Any thread.
void refresh_tray(App& app);

// Steps of refresh_tray once the monitor was read: the servers hidden by each panel's layout leave the
// panels (an unreadable layout or data directory leaves them all), then the tray "main" gets the menu, the
// tooltip and, when there is a base icon, the icon with its badge.
void drop_hidden_servers(std::vector<TrayPanel>& panels);
void show_tray_state(App& app, std::vector<TrayPanel> panels, std::size_t flagged);

// The handlers given to the tray (event-loop thread).
void on_tray_icon_event(App& app, const TrayIconEvent& event);
void on_tray_menu_event(App& app, std::string_view item_id);

// A power item was chosen: notes the action with the monitor, sends the signal (a failure is shown as a
// notification), then after 2 seconds fetches the panel again, which refreshes the tray.
Task<void> tray_power_action(std::shared_ptr<App> app, std::string panel_id, std::string identifier,
                             std::string signal);

}  // namespace vorn
