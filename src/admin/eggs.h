#pragma once
// The panel's eggs (server templates) with their start-up variables. Replies are read as free JSON values:
// a missing or odd member never fails, it reads as empty text, false or an empty list.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

struct EggVariable {
  std::string name;
  std::string description;
  std::string env;
  std::string default_value;
  bool user_editable = false;
  std::string rules;
};

struct EggSummary {
  std::uint64_t id = 0;
  std::uint64_t nest_id = 0;
  std::string nest_name;
  std::string name;
  std::string description;
  std::string docker_image;                          // the default image
  std::map<std::string, std::string> docker_images;  // label to image, bytewise order
  std::string startup;
  std::vector<EggVariable> variables;
};

// A string as itself, null or a missing member (nullptr) as "", anything else as its compact JSON text.
std::string value_text(const nlohmann::json* v);

// An egg of a nest's list; nothing when its `attributes.id` is no unsigned integer.
std::optional<EggSummary> egg_from(const nlohmann::json& egg, std::uint64_t nest_id,
                                   const std::string& nest_name);
// The variables of `attributes.relationships.variables.data`, skipping elements without an `attributes`
// object or a string `env_variable`.
std::vector<EggVariable> egg_variable_from(const nlohmann::json* data);
// Stable, by nest name then egg name, both bytewise.
void sort_eggs(std::vector<EggSummary>& eggs);

// The summaries as one compact array.
std::string eggs_json(const std::vector<EggSummary>& eggs);

// Every egg of the first 100 nests (first 100 eggs of each), sorted.
Task<Result<std::string>> admin_eggs(const ApiClient& c);

}  // namespace vorn
