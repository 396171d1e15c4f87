#pragma once
// A server's sub-users (other panel accounts given chosen permissions on it) and the panel's catalogue of
// permissions by area.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

struct Subuser {
  std::string uuid;
  std::string username;
  std::string email;
  bool two_factor = false;
  std::optional<std::string> created_at;
  std::vector<std::string> permissions;
};

// One panel item, member by member; no text `uuid` gives "Utilisateur sans identifiant".
Result<Subuser> subuser_from(const nlohmann::json& item);
// {uuid, username, email, twoFactor, createdAt, permissions}, createdAt null when absent.
void subuser_json(const Subuser& s, std::string& out);

// One area of the catalogue, from its name and value: {key, description, permissions}, the permissions
// named "{group}.{name}" in byte order.
void permission_group_json(const std::string& name, const nlohmann::json& group, std::string& out);

// The address trimmed: at most 191 bytes, something before the first '@', a '.' after it but not right
// after it, no white space. Else "Adresse e-mail invalide".
Result<std::string> check_email(std::string_view email);
// At most 200 entries, each 1 to 64 bytes of ASCII letters, digits, '.', '_' and '-'.
Result<void> check_permission_list(const std::vector<std::string>& permissions);

Task<Result<std::string>> permission_groups(const ApiClient& c);
Task<Result<std::string>> subusers_list(const ApiClient& c, std::string_view identifier);
// With a uuid, that sub-user's permissions; without one, an invitation of `email`.
Task<Result<std::string>> subusers_save(const ApiClient& c, std::string_view identifier,
                                        const std::optional<std::string>& uuid, std::string_view email,
                                        const std::vector<std::string>& permissions);
Task<Result<void>> subusers_delete(const ApiClient& c, std::string_view identifier, std::string_view uuid);

}  // namespace vorn
