// A server's sub-users and the panel's permission catalogue, as the page's access tab calls them.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"
#include "commands/server_command.h"
#include "manage/subusers.h"
#include "monitor/panel_access.h"
#include "util/json_read.h"

namespace vorn {
namespace {

// The permission catalogue is the panel's, so only panelId is read and no server identifier.
Task<void> permission_groups_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto client = co_await client_for_panel(*panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await permission_groups(*client));
}

Task<void> subusers_list_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await subusers_list(*client, s->identifier));
}

Task<void> subusers_save_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  // The uuid is read with the optional reader here, unlike deletion below, which reads it with
  // arg_string. The unwrapped value goes to subusers_save as it is.
  auto uuid = arg_opt_string(inv, "uuid");
  if (!uuid) co_return;
  auto email = arg_string(inv, "email");
  if (!email) co_return;
  // Permissions are a list of strings read by read_strings through read_value_as. A value that is
  // not such a list stops the command before the client is fetched.
  auto permissions = arg_record<std::vector<std::string>>(inv, "permissions", [](const nlohmann::json& v) {
    return read_value_as<std::vector<std::string>>(v, read_strings);
  });
  if (!permissions) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // uuid, email and permissions are passed in the order they were read, after the server
  // identifier.
  answer(inv, co_await subusers_save(*client, s->identifier, *uuid, *email, *permissions));
}

Task<void> subusers_delete_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto uuid = arg_string(inv, "uuid");
  if (!uuid) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await subusers_delete(*client, s->identifier, *uuid));
}

}  // namespace

VORN_COMMAND(permission_groups, permission_groups_command);
VORN_COMMAND(subusers_list, subusers_list_command);
VORN_COMMAND(subusers_save, subusers_save_command);
VORN_COMMAND(subusers_delete, subusers_delete_command);

}  // namespace vorn
