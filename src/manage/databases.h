#pragma once
// A server's databases on the panel: the list with passwords, creation, a new password, deletion. Records
// are read member by member (a missing or mistyped member takes its fallback); only a missing id refuses
// one. Answers are the page's JSON text.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

inline constexpr const char* kDatabaseWithoutId = "Base de données sans identifiant";
inline constexpr const char* kDatabaseName =
    "Nom de base invalide (lettres, chiffres, _ - . ; 48 caractères max)";
inline constexpr const char* kDatabaseRemote = "Connexions autorisées invalides (ex. % ou 192.168.1.%)";

struct Database {
  std::string id;
  std::string name;
  std::string username;
  std::string host;
  std::uint16_t port = 3306;
  std::string connections_from = "%";
  std::uint32_t max_connections = 0;
  std::optional<std::string> password;
};

// One panel item ({"attributes": {...}}), or kDatabaseWithoutId.
Result<Database> database_from(const nlohmann::json& item);
// {"id","name","username","host","port","connectionsFrom","maxConnections","password"}
void database_json(const Database& d, std::string& out);

// The name trimmed: 1 to 48 bytes of ASCII letters, digits, '_', '-', '.'.
Result<std::string> check_database_name(std::string_view name);
// The remote trimmed ("%" when nothing is left): at most 191 bytes of ASCII letters, digits and "%._:-/".
Result<std::string> check_database_remote(std::string_view remote);

Task<Result<std::string>> databases_list(const ApiClient& c, std::string identifier);
Task<Result<std::string>> databases_create(const ApiClient& c, std::string identifier, std::string name,
                                           std::string remote);
Task<Result<std::string>> databases_rotate(const ApiClient& c, std::string identifier, std::string id);
Task<Result<void>> databases_delete(const ApiClient& c, std::string identifier, std::string id);

}  // namespace vorn
