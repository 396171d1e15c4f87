/*
 * Parses the call's argument text and watches each key through the parser callback. The parsed
 * object keeps only one value per key, so duplicates are recorded while parsing by tracking the
 * keys of every open object.
 */
#include "bridge/call_args.h"

#include <set>
#include <vector>

namespace vorn {

using nlohmann::json;

std::optional<CallArgs> read_call_args(std::string_view text) {
  CallArgs out;
  if (text.empty()) return out;
  // The keys seen in each open object, innermost last; the argument being read at depth 1.
  std::vector<std::set<std::string, std::less<>>> open;
  std::string argument;
  json::parser_callback_t note = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        if (depth == 1) argument = key;
        // try_emplace keeps the first repeat for each argument. {"a":{"x":1,"x":2}} records a ->
        // x, and {"a":1,"a":2} records a -> a.
        if (!open.empty() && !open.back().insert(key).second && depth >= 1)
          out.duplicates.try_emplace(argument, key);
        break;
      }
      default:
        break;
    }
    return true;
  };
  // With exceptions off, a parse error gives a discarded value instead of throwing. The callback
  // returns true, so every value is kept.
  json parsed = json::parse(text.begin(), text.end(), note, false);
  if (parsed.is_discarded()) return std::nullopt;
  out.args = std::move(parsed);
  return out;
}

}  // namespace vorn
