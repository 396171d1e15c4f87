#pragma once
// What every administration command shares: its panel client (built with the admin key, read from the
// vault for each command), the admin wording of the panel's refusals and admin_request_json.
#include <nlohmann/json_fwd.hpp>

#include <string>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

inline constexpr const char* kAdminNotFound = "Élément introuvable sur le panel (supprimé entre-temps ?)";
inline constexpr const char* kAdminRefused =
    "Clé admin refusée : il faut une clé Application avec les droits en écriture";

// panel_client with the admin scope, run on the blocking pool (panels.json and the vault are read there).
// "Aucune clé admin n'est configurée pour ce panel" for a panel without an admin key, before the vault.
Task<Result<ApiClient>> admin_client(std::string panel_id);

// send_request with the admin wording.
Task<Result<http::Response>> send_admin(const ApiClient& c, http::Request req);

// Sends once with the admin wording and answers the whole 2xx body parsed as JSON, whatever its shape;
// "Réponse illisible : {e}" for a body that cannot be read, is empty or is not JSON.
Task<Result<nlohmann::json>> admin_request_json(const ApiClient& c, http::Request req);

}  // namespace vorn
