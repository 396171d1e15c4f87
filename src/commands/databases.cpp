// The database commands of one server: each reads its arguments, takes the panel's client, then asks the
// databases module.
#include <boost/asio/awaitable.hpp>

#include "bridge/dispatcher.h"
#include "commands/server_command.h"
#include "monitor/panel_access.h"
#include "manage/databases.h"

namespace vorn {
namespace {

// Arguments are read before the panel's client is looked up, so a missing argument ends the
// command before any panel lookup. A failed lookup is rejected with its own error.
Task<void> databases_list_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // The module's result goes through answer, which settles the call with that result.
  answer(inv, co_await databases_list(*client, s->identifier));
}

// The name comes first and the remote second. The first one that cannot be read ends the command,
// and the other is not looked at.
Task<void> databases_create_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto name = arg_string(inv, "name");
  if (!name) co_return;
  auto remote = arg_string(inv, "remote");
  if (!remote) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await databases_create(*client, s->identifier, *name, *remote));
}

// The new password and the deletion take one database's id.
template <class Sent, Task<Sent> (*Send)(const ApiClient&, std::string, std::string)>
Task<void> database_id_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto id = arg_string(inv, "id");
  if (!id) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // Send is the module function fixed by the template argument. Rotation yields
  // Result<std::string> and deletion Result<void>, and answer gets whichever one was instantiated.
  answer(inv, co_await Send(*client, s->identifier, *id));
}

}  // namespace

VORN_COMMAND(databases_list, databases_list_command);
VORN_COMMAND(databases_create, databases_create_command);
// The parentheses keep the comma inside the template arguments from splitting the macro's
// arguments.
VORN_COMMAND(databases_rotate, (database_id_command<Result<std::string>, databases_rotate>));
VORN_COMMAND(databases_delete, (database_id_command<Result<void>, databases_delete>));

}  // namespace vorn
