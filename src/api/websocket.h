#pragma once
// The credentials of one server's console socket: a short-lived token and the daemon's WebSocket address,
// asked of the panel anew for every connection.
#include <string>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

struct Data {
  std::string token;   // authenticates the console connection; kept in memory only
  std::string socket;  // the daemon's WebSocket address, as the panel sent it
};

// GET /api/client/servers/{identifier}/websocket. Fails with "Identifiant de serveur invalide" before any
// request, the default wording of the panel's refusals, "Réponse illisible : {e}", or "Adresse WebSocket
// invalide renvoyée par le panel" when `socket` is not a ws or wss URL.
Task<Result<Data>> websocket_credentials(const ApiClient& client, std::string identifier);

// Whether the text is an absolute URL whose scheme is ws or wss (in any case).
bool is_websocket_url(std::string_view text);

}  // namespace vorn
