#pragma once
// Everything that talks to a panel holds an ApiClient: the panel's normalised base URL, the key to send and
// the HTTP client (15-second limit per request, user agent "Vorn/1.0.1"). A fresh one is built for every
// operation, so a key or URL changed a moment ago is used at once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/http.h"
#include "util/result.h"

namespace vorn {

struct PanelProfile;

// Background: the program's own polling, which waits for room within its share of the panel's rate limit.
// Asked: what the user asked for (a power signal, a management action), sent at once when the panel's whole
// limit allows, else refused with the rate-limit message.
enum class Urgency { Background, Asked };

struct ApiClient {
  std::string base_url;  // normalised, no trailing '/'
  std::string key;       // trimmed
  std::shared_ptr<http::Client> http;
  Urgency urgency = Urgency::Asked;
  // Told (on any thread) whenever a background request of this client has to wait for room in the panel's
  // rate budget; may be empty.
  std::function<void()> on_held{};
};

// Which key a panel operation uses; the numbers match the client and admin vault kinds.
enum class Scope { Client = 0, Admin = 1 };

// The options of every panel client.
http::ClientOptions panel_http_options();

// The one rule for panel URLs: trimmed, parsed as an absolute URL, http or https with a host, no user
// name or password, no query or fragment; serialised with scheme and host in lower case, a default port
// dropped, dot segments resolved and every '/' at the end removed.
Result<std::string> normalize_base_url(std::string_view text);

// A client for `base_url` sending `key` (trimmed).
Result<ApiClient> build_client(std::string_view base_url, std::string_view key);

// The first profile of panels.json whose id is `panel_id`, byte for byte; else "Panel inconnu".
Result<PanelProfile> find_panel(std::string_view panel_id);

// A ready client for one operation on a panel: its profile, then its key of the scope from the vault. The
// admin scope on a panel without an admin key is refused before the vault is read, and panels.json is read
// again after the key, so that a key never goes with an address it was not given for. Reads panels.json and
// the vault: brief blocking work.
Result<ApiClient> panel_client(std::string_view panel_id, Scope scope);

}  // namespace vorn
