// The live console's page commands: console_connect, console_send, console_disconnect and console_window.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "bridge/app.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "console/session.h"
#include "console/sessions.h"
#include "console/window.h"
#include "i18n/english_ui.h"
#include "i18n/i18n.h"
#include "monitor/panel_access.h"
#include "platform/desktop.h"
#include "platform/shell_config.h"
#include "store/data_dir.h"

namespace vorn {
namespace {

// This prefix is placed before either kNoWindowHere or the desktop's own error text.
constexpr const char* kNoWindow = "Impossible d'ouvrir la fenêtre : ";
// A host without windows (the test host) can only say so.
constexpr const char* kNoWindowHere = "aucune fenêtre dans cet hôte";

// The page, the identifier, the event channel and the Sessions state are all read before the
// panel's client is fetched, so a bad argument costs no network call.
Task<void> console_connect(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto identifier = arg_string(inv, "identifier");
  if (!identifier) co_return;
  auto channel = arg_channel(inv, "onEvent");
  if (!channel) co_return;
  auto sessions = arg_state<Sessions>(inv);
  if (!sessions) co_return;

  auto client = co_await client_for_panel(*panel_id);
  if (!client) co_return inv.reject(client.error());
  // The channel goes with the emitter: the page's channel ends when the session ends.
  ConsoleEmitter emit{[channel](std::string text) { return channel->send_text(text); },
                      [channel](const std::function<void()>& wake) { return channel->has_room(wake); }};
  // (no default argument here: GCC 12 destroys such a temporary of a co_await expression twice)
  ConsoleTiming timing;
  // The client, identifier, emitter and timing are moved in and not used afterwards in this
  // coroutine.
  auto id = co_await open_console(std::move(sessions), std::move(client).value(), std::move(*identifier),
                                  std::move(emit), std::move(timing));
  if (!id) co_return inv.reject(id.error());
  // The session id is written as JSON; the page later sends it back as sessionId to console_send
  // and console_disconnect.
  inv.resolve(*id);
}

void console_send(Invocation inv) {
  auto id = arg_u64(inv, "sessionId");
  if (!id) return;
  auto command = arg_string(inv, "command");
  if (!command) return;
  auto sessions = arg_state<Sessions>(inv);
  if (!sessions) return;
  // A failure from send_console_line, such as an unknown session, is passed on as the rejection
  // message.
  if (auto sent = send_console_line(*sessions, *id, *command); !sent) return inv.reject(sent.error());
  inv.resolve_null();
}

void console_disconnect(Invocation inv) {
  auto id = arg_u64(inv, "sessionId");
  if (!id) return;
  auto sessions = arg_state<Sessions>(inv);
  if (!sessions) return;
  // close_console reports nothing back here, so the call always answers null.
  close_console(*sessions, *id);
  inv.resolve_null();
}

Task<void> console_window(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) co_return;
  auto identifier = arg_string(inv, "identifier");
  if (!identifier) co_return;
  auto title = arg_string(inv, "title");
  if (!title) co_return;
  // Both ids are checked before they become part of the window's label and page.
  if (auto ok = check_id(*panel_id); !ok) co_return inv.reject(ok.error());
  if (auto ok = check_id(*identifier); !ok) co_return inv.reject(ok.error());

  WindowConfig w;
  w.label = console_window_label(*panel_id, *identifier);
  w.page = console_window_page(*panel_id, *identifier);
  w.title = console_window_title(*title);
  // The title is translated only when the interface is in English.
  if (english_ui()) w.title = translate(w.title);
  w.width = kConsoleWindowWidth;
  w.height = kConsoleWindowHeight;
  w.min_width = kConsoleWindowMinWidth;
  w.min_height = kConsoleWindowMinHeight;

  // Windows belong to the event-loop thread: the answer comes from there.
  auto call = std::make_shared<Invocation>(std::move(inv));
  // The app is reached through the shared copy because inv was moved from and no longer holds the
  // application handle.
  App& app = call->app();
  // The coroutine ends as soon as this is posted. The lambda's shared pointer keeps the invocation
  // alive until the event-loop thread answers it, and the moved-from inv answers nothing when it
  // is destroyed.
  app.post_to_main([call, w = std::move(w)] {
    Desktop* desktop = call->app().desktop();
    if (!desktop) return call->reject(std::string(kNoWindow) + kNoWindowHere);
    // A result here means a window with this label already exists. It is brought forward rather
    // than duplicated, so each pair of panel and identifier has at most one console window.
    if (auto shown = desktop->bring_forward(w.label)) {
      if (!*shown) return call->reject(shown->error());
      return call->resolve_null();
    }
    // A failure to create the window is reported with the kNoWindow prefix in front of the
    // desktop's error.
    if (auto made = desktop->create_window(w); !made) return call->reject(kNoWindow + made.error());
    call->resolve_null();
  });
}

}  // namespace

VORN_COMMAND(console_connect, console_connect);
VORN_COMMAND(console_send, console_send);
VORN_COMMAND(console_disconnect, console_disconnect);
VORN_COMMAND(console_window, console_window);

}  // namespace vorn
