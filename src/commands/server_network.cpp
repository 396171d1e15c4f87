// A server's network allocations, as the page's network tab calls them: the arguments, the panel's client,
// then the allocation module.
#include <boost/asio/awaitable.hpp>

#include "bridge/dispatcher.h"
#include "commands/server_command.h"
#include "manage/allocations.h"
#include "monitor/panel_access.h"

namespace vorn {
namespace {

// Every handler reads panelId and identifier through arg_server, then its own arguments, and only
// then asks for the client, so argument errors reach the page before any panel call.
Task<void> allocations_list_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await allocations_list(*client, s->identifier));
}

// Adding takes no argument beyond the server, and which allocation is added is left to
// allocations_add.
Task<void> allocations_add_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await allocations_add(*client, s->identifier));
}

// The id is read before the notes, so when both are wrong the id's error is the one reported and
// the notes are never read.
Task<void> allocations_notes_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto id = arg_u64(inv, "id");
  if (!id) co_return;
  auto notes = arg_string(inv, "notes");
  if (!notes) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await allocations_notes(*client, s->identifier, *id, *notes));
}

// Making an allocation primary and deleting one both need only its id.
Task<void> allocations_primary_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto id = arg_u64(inv, "id");
  if (!id) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await allocations_primary(*client, s->identifier, *id));
}

Task<void> allocations_delete_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto id = arg_u64(inv, "id");
  if (!id) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // answer turns the module's result into the reply: its text, null, or a rejection with the
  // message.
  answer(inv, co_await allocations_delete(*client, s->identifier, *id));
}

}  // namespace

// Each page command name is bound to its handler here.
VORN_COMMAND(allocations_list, allocations_list_command);
VORN_COMMAND(allocations_add, allocations_add_command);
VORN_COMMAND(allocations_notes, allocations_notes_command);
VORN_COMMAND(allocations_primary, allocations_primary_command);
VORN_COMMAND(allocations_delete, allocations_delete_command);

}  // namespace vorn
