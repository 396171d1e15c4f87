#pragma once
// Reading the JSON text of a page call's arguments. Like the command's own record readers, a key repeated
// within one object is refused: the call's argument that holds it answers "duplicate field `key`" when a
// body reads it.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct CallArgs {
  nlohmann::json args = nlohmann::json::object();
  // Top-level argument name -> the first key found repeated inside it (or the argument itself repeated).
  std::map<std::string, std::string, std::less<>> duplicates;
};

// Nothing when the text is not JSON; an empty text is an empty argument object.
std::optional<CallArgs> read_call_args(std::string_view text);

}  // namespace vorn
