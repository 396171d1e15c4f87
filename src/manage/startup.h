#pragma once
// A server's start-up: its variables with their values and rules, the start-up command in both the
// panel's forms, the Docker images on offer; one variable's value and the image changed.
#include <optional>
#include <string>
#include <string_view>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

// One variable as the panel describes it. Read by structure: a member of the wrong type, a key given twice
// or a missing `env_variable` makes the whole variable unreadable.
struct VariableAttrs {
  std::string name;
  std::string description;
  std::string env_variable;
  std::optional<std::string> default_value;
  std::optional<std::string> server_value;
  bool is_editable = false;
  std::string rules;
};

// A panel item {"attributes": {VariableAttrs}} (or [ {VariableAttrs} ]) from its text; nullopt when it
// cannot be read.
std::optional<VariableAttrs> variable_item_from(std::string_view text);
// {name, description, envVariable, defaultValue, serverValue, isEditable, rules}, texts never null.
void variable_json(const VariableAttrs& v, std::string& out);
// {variables, command, rawCommand, dockerImages} of the reply's text; unreadable variables left out.
std::string startup_info_json(std::string_view reply);

Task<Result<std::string>> startup_get(const ApiClient& c, std::string_view identifier);
// `key`: 1 to 191 bytes of ASCII letters, digits and '_'; `value` at most 10000 bytes. Neither trimmed.
Task<Result<std::string>> startup_set_variable(const ApiClient& c, std::string_view identifier,
                                               std::string_view key, std::string_view value);
// `image`: 1 to 191 bytes without white space.
Task<Result<void>> startup_set_image(const ApiClient& c, std::string_view identifier, std::string_view image);

}  // namespace vorn
