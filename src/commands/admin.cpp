// The panel administration commands: every one reads its arguments, gets the
// panel's client with the admin key (before any check of its own, so a panel
// without one always answers that first), then asks the admin domain and
// answers.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "admin/allocations.h"
#include "admin/eggs.h"
#include "admin/overview.h"
#include "admin/request.h"
#include "admin/servers.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "util/json_read.h"

namespace vorn {
namespace {

// Each command below reads and checks all its arguments before contacting the panel. A missing or
// malformed argument therefore ends the call with no network traffic.
Task<void> admin_overview_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  // This returns without answering. If nothing else has answered by then, the invocation's
  // destructor sends a failure when the coroutine ends.
  if (!panel_id) co_return;
  auto client = co_await admin_client(*panel_id);
  // Because reject returns void, co_return of it both answers and ends the coroutine.
  if (!client) co_return inv.reject(client.error());
  auto reply = co_await admin_overview(*client);
  if (!reply) co_return inv.reject(reply.error());
  // The admin domain's reply is already JSON text, so it is passed on unchanged rather than parsed
  // and written again.
  inv.resolve_text(std::move(reply).value());
}

Task<void> admin_eggs_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto client = co_await admin_client(*panel_id);
  if (!client) co_return inv.reject(client.error());
  auto reply = co_await admin_eggs(*client);
  if (!reply) co_return inv.reject(reply.error());
  inv.resolve_text(std::move(reply).value());
}

Task<void> admin_server_create_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  // The server record is read and checked here, ahead of admin_client, so a bad record is refused
  // even when the panel cannot be reached.
  auto server = arg_record<NewServer>(
      inv, "server", [](const nlohmann::json& v) { return read_value_as<NewServer>(v, read_new_server); });
  if (!server) co_return;
  auto client = co_await admin_client(*panel_id);
  if (!client) co_return inv.reject(client.error());
  auto reply = co_await admin_server_create(*client, *server);
  if (!reply) co_return inv.reject(reply.error());
  inv.resolve_text(std::move(reply).value());
}

// The three arguments are read in order and stop at the first failure. For example, with no
// serverId, the call never reads suspended.
Task<void> admin_server_suspend_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto server_id = arg_u64(inv, "serverId");
  if (!server_id) co_return;
  auto suspended = arg_bool(inv, "suspended");
  if (!suspended) co_return;
  auto client = co_await admin_client(*panel_id);
  if (!client) co_return inv.reject(client.error());
  auto done = co_await admin_server_suspend(*client, *server_id, *suspended);
  if (!done) co_return inv.reject(done.error());
  // A successful change answers JSON null instead of the panel's reply.
  inv.resolve_null();
}

Task<void> admin_allocations_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto node_id = arg_u64(inv, "nodeId");
  if (!node_id) co_return;
  auto client = co_await admin_client(*panel_id);
  if (!client) co_return inv.reject(client.error());
  auto reply = co_await admin_allocations(*client, *node_id);
  if (!reply) co_return inv.reject(reply.error());
  inv.resolve_text(std::move(reply).value());
}

// ip, ports and alias are read as strings and passed as they are; this command does not check
// their contents.
Task<void> admin_allocations_create_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto node_id = arg_u64(inv, "nodeId");
  if (!node_id) co_return;
  auto ip = arg_string(inv, "ip");
  if (!ip) co_return;
  auto ports = arg_string(inv, "ports");
  if (!ports) co_return;
  auto alias = arg_string(inv, "alias");
  if (!alias) co_return;
  auto client = co_await admin_client(*panel_id);
  if (!client) co_return inv.reject(client.error());
  auto done = co_await admin_allocations_create(*client, *node_id, *ip, *ports, *alias);
  if (!done) co_return inv.reject(done.error());
  inv.resolve_null();
}

// nodeId and allocationId are both needed because the delete call takes both.
Task<void> admin_allocation_delete_command(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto node_id = arg_u64(inv, "nodeId");
  if (!node_id) co_return;
  auto allocation_id = arg_u64(inv, "allocationId");
  if (!allocation_id) co_return;
  auto client = co_await admin_client(*panel_id);
  if (!client) co_return inv.reject(client.error());
  auto done = co_await admin_allocation_delete(*client, *node_id, *allocation_id);
  if (!done) co_return inv.reject(done.error());
  inv.resolve_null();
}

}  // namespace

// The first argument is turned into a string and becomes the command name the page calls, for
// example "admin_overview"; the second is the body function with its _command suffix.
VORN_COMMAND(admin_overview, admin_overview_command);
VORN_COMMAND(admin_eggs, admin_eggs_command);
VORN_COMMAND(admin_server_create, admin_server_create_command);
VORN_COMMAND(admin_server_suspend, admin_server_suspend_command);
VORN_COMMAND(admin_allocations, admin_allocations_command);
VORN_COMMAND(admin_allocations_create, admin_allocations_create_command);
VORN_COMMAND(admin_allocation_delete, admin_allocation_delete_command);

}  // namespace vorn
