// The fake panel's routes for the daemon's WebSocket credentials:
//   "websocket": {"<identifier>" or "*": {"socket": "ws://...", "tokens": ["tok-1", "tok-2", ...]}}
// Each request for a server hands out its next token (the last one again once they run out).
#include "peers/fake_panel_routes.h"

namespace vorn::test {

std::optional<FakeReply> fake_console_routes(FakeContext& ctx, const FakeRequest& req) {
  const std::string prefix = "/api/client/servers/";
  const std::string suffix = "/websocket";
  if (req.application || req.method != "GET" || req.path.rfind(prefix, 0) != 0 ||
      req.path.size() <= suffix.size() ||
      req.path.compare(req.path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  std::string id = req.path.substr(prefix.size(), req.path.size() - prefix.size() - suffix.size());
  if (!fake_known_server(ctx.script, id)) return fake_not_found();
  nlohmann::json* all = nullptr;
  if (auto w = ctx.script.find("websocket"); w != ctx.script.end() && w->is_object()) all = &*w;
  nlohmann::json* entry = nullptr;
  if (all && all->contains(id))
    entry = &(*all)[id];
  else if (all && all->contains("*"))
    entry = &(*all)["*"];
  if (!entry) return fake_not_found();
  nlohmann::json tokens = entry->value("tokens", nlohmann::json::array({"tok-1"}));
  std::size_t handed = (*entry).value("handed", 0);
  (*entry)["handed"] = handed + 1;
  std::string token = tokens.empty() ? "" : tokens[std::min(handed, tokens.size() - 1)].get<std::string>();
  nlohmann::json data{{"token", token}, {"socket", entry->value("socket", "")}};
  return fake_json_reply(200, nlohmann::json{{"data", data}});
}

}  // namespace vorn::test
