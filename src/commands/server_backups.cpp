// The backup commands of one server: each reads its arguments, takes the panel's client, then asks the
// backups module. A restore is told to the monitor (its stop is the user's doing) only once its identifiers
// are sound, and taken back when the panel refuses it or cannot be reached.
#include <boost/asio/awaitable.hpp>

#include "bridge/dispatcher.h"
#include "commands/server_command.h"
#include "monitor/panel_access.h"
#include "manage/backups.h"
#include "monitor/events.h"
#include "monitor/monitor.h"

namespace vorn {
namespace {

Task<void> backups_list_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await backups_list(*client, s->identifier));
}

Task<void> backups_create_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto name = arg_string(inv, "name");
  if (!name) co_return;
  auto ignored = arg_string(inv, "ignored");
  if (!ignored) co_return;
  auto locked = arg_bool(inv, "locked");
  if (!locked) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await backups_create(*client, s->identifier, *name, *ignored, *locked));
}

// The lock switch and the deletion take one backup's uuid.
template <class Sent, Task<Sent> (*Send)(const ApiClient&, std::string, std::string)>
Task<void> backup_uuid_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto uuid = arg_string(inv, "uuid");
  if (!uuid) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await Send(*client, s->identifier, *uuid));
}

Task<void> backups_restore_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto uuid = arg_string(inv, "uuid");
  if (!uuid) co_return;
  auto truncate = arg_bool(inv, "truncate");
  if (!truncate) co_return;
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // A restore that cannot be sent is refused before it is noted, so that it never hides a real stop.
  if (auto ok = check_backup_ids(s->identifier, *uuid); !ok) co_return inv.reject(ok.error());
  IntendedAction note = note_intended_action(*monitor, s->panel_id, s->identifier, "restore");
  auto sent = co_await backups_restore(*client, s->identifier, *uuid, *truncate);
  // The panel refused or could not be reached: the server is not going to stop because of us.
  if (!sent) withdraw_intended_action(*monitor, note);
  answer(inv, sent);
}

}  // namespace

VORN_COMMAND(backups_list, backups_list_command);
VORN_COMMAND(backups_create, backups_create_command);
VORN_COMMAND(backups_toggle_lock, (backup_uuid_command<Result<std::string>, backups_toggle_lock>));
VORN_COMMAND(backups_restore, backups_restore_command);
VORN_COMMAND(backups_delete, (backup_uuid_command<Result<void>, backups_delete>));

}  // namespace vorn
