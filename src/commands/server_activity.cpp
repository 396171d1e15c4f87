// A server's activity log and the account's user name, as the page calls them.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <limits>

#include "bridge/dispatcher.h"
#include "commands/server_command.h"
#include "manage/activity.h"
#include "monitor/panel_access.h"
#include "util/json_read.h"

namespace vorn {
namespace {

// The bound given to unsigned_int is the u32 maximum, so the cast narrows only a value already
// within that range. The string "u32" names the expected type.
std::uint32_t read_u32(JsonIn& in) {
  return static_cast<std::uint32_t>(in.unsigned_int(std::numeric_limits<std::uint32_t>::max(), "u32"));
}

Task<void> server_activity_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  // The page number goes through read_u32 by way of read_value_as, which gives arg_record a
  // one-value reader.
  auto page = arg_record<std::uint32_t>(
      inv, "page", [](const nlohmann::json& v) { return read_value_as<std::uint32_t>(v, read_u32); });
  if (!page) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await server_activity(*client, s->identifier, *page));
}

// The account's user name belongs to the panel, not to one server, so only panelId is read.
Task<void> account_username_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto client = co_await client_for_panel(*panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await account_username(*client));
}

}  // namespace

VORN_COMMAND(server_activity, server_activity_command);
VORN_COMMAND(account_username, account_username_command);

}  // namespace vorn
