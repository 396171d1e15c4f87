// The monitor's page commands: overview, list_servers, power_action and recent_events.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "api/power.h"
#include "api/request.h"
#include "api/servers.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "monitor/events.h"
#include "monitor/panel_access.h"
#include "monitor/refresh.h"
#include "monitor/views.h"
#include "store/data_dir.h"
#include "store/panels.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// An optional boolean argument: absent or null count as false.
std::optional<bool> arg_flag(Invocation& inv, std::string_view key) {
  const nlohmann::json* v = arg_member(inv, key, false);
  if (!v) return std::nullopt;
  if (v->is_null()) return false;
  if (!v->is_boolean()) {
    inv.reject(args_message(inv.name(), key, invalid_type(*v, "a boolean")));
    return std::nullopt;
  }
  return v->get<bool>();
}

bool known_signal(std::string_view s) {
  return s == "start" || s == "stop" || s == "restart" || s == "kill";
}

Task<void> overview(Invocation inv) {
  auto fresh = arg_flag(inv, "fresh");
  if (!fresh) co_return;
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) co_return;
  auto dir = data_dir();
  if (!dir) co_return inv.reject(dir.error());
  auto profiles = load_panels(*dir);
  if (!profiles) co_return inv.reject(profiles.error());
  MonoClock::duration max_age = *fresh ? 5s : 25s;
  for (const PanelProfile& p : *profiles) (void)co_await refresh_panel(monitor, p.id, max_age);
  inv.resolve_text(overview_json(build_views(*monitor, *profiles, *dir)));
}

Task<void> list_servers(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto scope = arg_opt_string(inv, "scope");
  if (!scope) co_return;
  auto fresh = arg_flag(inv, "fresh");
  if (!fresh) co_return;
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) co_return;

  std::optional<Result<std::vector<ServerSummary>>> servers;
  if (*scope == "all") {
    // Every server the key may see, straight from the panel: the monitor's snapshot is left as it is.
    auto client = co_await client_for_panel(*panel_id);
    if (!client) co_return inv.reject(client.error());
    servers.emplace(co_await list_all_servers(monitor, *panel_id, std::move(client).value(), *fresh));
  } else {
    servers.emplace(co_await refresh_panel(monitor, *panel_id, *fresh ? 0s : 10s));
  }
  if (!*servers) co_return inv.reject(servers->error());
  std::string out;
  server_view_json(servers->value(), out);
  inv.resolve_text(std::move(out));
}

Task<void> power_action(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto identifier = arg_string(inv, "identifier");
  if (!identifier) co_return;
  auto signal = arg_string(inv, "signal");
  if (!signal) co_return;
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) co_return;

  auto client = co_await client_for_panel(*panel_id);
  if (!client) co_return inv.reject(client.error());
  // A request that cannot be sent is refused before it is noted, so that it never hides a real stop.
  if (!known_signal(*signal)) co_return inv.reject("Action inconnue");
  if (auto valid = check_server_identifier(*identifier); !valid) co_return inv.reject(valid.error());
  IntendedAction note = note_intended_action(*monitor, *panel_id, *identifier, *signal);
  auto sent = co_await send_power_signal(*client, *identifier, *signal);
  if (!sent) {
    // The panel refused or could not be reached: the server is not going to stop because of us.
    withdraw_intended_action(*monitor, note);
    co_return inv.reject(sent.error());
  }
  inv.resolve_null();
}

void recent_events_command(Invocation inv) {
  auto panel_id = arg_opt_string(inv, "panelId");
  if (!panel_id) return;
  auto limit = arg_opt_uint(inv, "limit");
  if (!limit) return;
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) return;
  std::size_t n = limit->value_or(30);
  inv.resolve_text(events_json(recent_events(*monitor, *panel_id, n)));
}

}  // namespace

VORN_COMMAND(overview, overview);
VORN_COMMAND(list_servers, list_servers);
VORN_COMMAND(power_action, power_action);
VORN_COMMAND(recent_events, recent_events_command);

}  // namespace vorn
