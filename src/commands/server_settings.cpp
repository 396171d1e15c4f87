// A server's settings as the page's settings tab calls them: details, renaming and reinstalling.
#include <boost/asio/awaitable.hpp>

#include "api/request.h"
#include "bridge/dispatcher.h"
#include "commands/server_command.h"
#include "manage/details.h"
#include "monitor/events.h"
#include "monitor/panel_access.h"

namespace vorn {
namespace {

Task<void> server_details_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await server_details(*client, s->identifier));
}

Task<void> server_rename_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto name = arg_string(inv, "name");
  if (!name) co_return;
  auto description = arg_string(inv, "description");
  if (!description) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await server_rename(*client, s->identifier, *name, *description));
}

Task<void> server_reinstall_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // Only a request that can be sent is noted, and a refused or lost one is taken back: a note stands for
  // 300 seconds, during which a real stop of the server would go unreported.
  if (auto valid = check_server_identifier(s->identifier); !valid) co_return inv.reject(valid.error());
  IntendedAction note = note_intended_action(*monitor, s->panel_id, s->identifier, "reinstall");
  auto done = co_await server_reinstall(*client, s->identifier);
  if (!done) withdraw_intended_action(*monitor, note);
  answer(inv, done);
}

}  // namespace

VORN_COMMAND(server_details, server_details_command);
VORN_COMMAND(server_rename, server_rename_command);
VORN_COMMAND(server_reinstall, server_reinstall_command);

}  // namespace vorn
