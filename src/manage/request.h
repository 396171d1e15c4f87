#pragma once
// The two senders of server management. Both hand the request to send_request with management's own
// wording for a refused key (401, 403) and a missing item (404); every other failure keeps the wording of
// send_request. manage_request_json reads the reply as one JSON value; manage_request drops the body.
#include <nlohmann/json_fwd.hpp>

#include "api/request.h"

namespace vorn {

inline constexpr const char* kManageRefused =
    "Accès refusé : ce compte n'a pas la permission nécessaire sur ce serveur";
inline constexpr const char* kManageNotFound = "Élément introuvable (supprimé entre-temps ?)";

// A 2xx reply parsed as JSON (an empty body is not JSON: "Réponse illisible : {e}").
Task<Result<nlohmann::json>> manage_request_json(const ApiClient& c, http::Request req);
// A 2xx reply, body ignored.
Task<Result<void>> manage_request(const ApiClient& c, http::Request req);

// A request without a body, for the management paths that take none.
http::Request bodiless_request(std::string method, std::string url);

// The path of one server under the client API: "/servers/{identifier}{suffix}", the identifier checked.
Result<std::string> server_url(const ApiClient& c, std::string_view identifier, std::string_view suffix);

}  // namespace vorn
