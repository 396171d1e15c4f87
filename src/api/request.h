#pragma once
// Requests to a panel. Every request leaves through send_request, which adds the key and the panel's media
// type and turns every outcome but a successful status into the user's message; paged lists are read with
// fetch_pages.
//
// URLs: base_url + "/api/client" or "/api/application" + the path, joined unchanged; identifiers that go
// into a path pass check_server_identifier first.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/panel_client.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

inline constexpr const char* kKeyRefused = "Clé API refusée par le panel";
inline constexpr const char* kNotFound = "Ressource introuvable (URL du panel correcte ?)";
inline constexpr const char* kRateLimited = "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant";

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// base_url + "/api/client" + path, and the same under "/api/application".
std::string client_url(const ApiClient& c, std::string_view path);
std::string application_url(const ApiClient& c, std::string_view path);

// A GET with query pairs, and a request whose body is compact JSON ("Content-Type: application/json").
http::Request get_request(std::string url, QueryPairs query = {});
http::Request json_request(std::string method, std::string url, const nlohmann::json& body);

// Sends with the panel's key and media type. A success is the reply of status 200 to 299 with its body;
// every other outcome is one message: the refusal message for 401 and 403, the not-found message for 404,
// the rate-limit message for 429, "Le panel a répondu {status}[ : {detail}]" for other statuses and
// "Connexion impossible : {e}" when nothing came back. The request first takes its place in the panel's rate
// budget (rate_budget.h) by the client's urgency; a request the budget refuses is not sent and answers the
// rate-limit message.
Task<Result<http::Response>> send_request(const ApiClient& c, http::Request req, std::string_view refused,
                                          std::string_view not_found);
// send_request with the generic refusal and not-found messages.
Task<Result<http::Response>> send_default(const ApiClient& c, http::Request req);

// The body of a successful reply as JSON, or "Réponse illisible : {e}".
Result<nlohmann::json> read_json(const http::Response& r);
// How a reply treats an object that names one key twice: a free value keeps the later member; a list of
// records refuses the whole reply, as its records' readers would.
enum class KeyRule { LastWins, Unique };
// read_json under a key rule.
Result<nlohmann::json> read_json(const http::Response& r, KeyRule keys);
// "Réponse illisible : {e}" for a reply that a record reader refused.
Error unreadable(std::string_view description);

// Not empty; ASCII letters, digits and '-' only. Else "Identifiant de serveur invalide".
Result<void> check_server_identifier(std::string_view id);

// Proves that the key opens a list at `list_url` on a panel of the expected kind.
Task<Result<void>> check_list_reply(const ApiClient& c, std::string list_url);
// check_list_reply on the Application API's node list (a client built with the application key).
Task<Result<void>> check_admin_key(const ApiClient& c);

// Reads the `data` array of one page, appending its elements; a failure is the decoding description.
using PageReader = std::function<Result<void>(const nlohmann::json& data)>;

// Walks a page's `data`: an array whose elements are objects with an `attributes` object, each handed to
// `read` in order. A failure is the decoding description.
Result<void> for_each_item(const nlohmann::json& data,
                           const std::function<Result<void>(const nlohmann::json&)>& read);

// Every element of a paged list, page after page (at most 100 pages): query `page`, `per_page`, then the
// extra pairs. A failed page ends the list with its message; its elements are then incomplete and the
// caller drops them.
Task<Result<void>> fetch_pages(const ApiClient& c, std::string list_url, QueryPairs extra,
                               std::uint32_t page_size, PageReader reader, KeyRule keys = KeyRule::LastWins);

}  // namespace vorn
