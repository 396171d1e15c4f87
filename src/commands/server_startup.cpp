// A server's start-up as the page's start-up tab calls it: the variables and images, one value, the image.
#include <boost/asio/awaitable.hpp>

#include "bridge/dispatcher.h"
#include "commands/server_command.h"
#include "manage/startup.h"
#include "monitor/panel_access.h"

namespace vorn {
namespace {

// Getting needs only the server, while the setters below read their own string arguments after it.
Task<void> startup_get_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await startup_get(*client, s->identifier));
}

Task<void> startup_set_variable_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  // The variable's key is read before its value, so a bad key is reported first and the value is
  // not read.
  auto key = arg_string(inv, "key");
  if (!key) co_return;
  auto value = arg_string(inv, "value");
  if (!value) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // Both strings go to startup_set_variable alongside the server identifier.
  answer(inv, co_await startup_set_variable(*client, s->identifier, *key, *value));
}

Task<void> startup_set_image_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  // The image is a single string argument, read after the server and before the client is fetched.
  auto image = arg_string(inv, "image");
  if (!image) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await startup_set_image(*client, s->identifier, *image));
}

}  // namespace

VORN_COMMAND(startup_get, startup_get_command);
VORN_COMMAND(startup_set_variable, startup_set_variable_command);
VORN_COMMAND(startup_set_image, startup_set_image_command);

}  // namespace vorn
