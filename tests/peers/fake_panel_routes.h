#pragma once
// The fake panel's routes by area. Each area answers the requests it knows in its own file
// (fake_panel_<area>.cpp) and returns nullopt for the others; the fake panel asks the areas in turn after
// the scripted routes and the key check, under its lock, so an area may read and change the script.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test {

// What the session does with one request.
struct FakeReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;
  bool hang = false;
  bool close = false;
  bool hang_up = false;  // the connection ends once the answer is written
  bool held = false;     // waits for FakePanel::release()
  std::size_t log_index = SIZE_MAX;
};

// One request as an area sees it.
struct FakeRequest {
  std::string method;
  std::string path;                                          // without the query
  std::map<std::string, std::string> query;                  // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  bool application = false;  // under /api/application (admin key), else /api/client (client key)
};

// The state an area works on: the script (changeable) and the panel's own answers.
struct FakeContext {
  nlohmann::json& script;
  std::uint16_t port;  // where the fake panel listens
  bool tls;
};

FakeReply fake_json_reply(int status, const nlohmann::json& body);
FakeReply fake_empty_reply(int status);  // 204 and the like
// The panel's error envelope: {"errors":[{"code":…,"status":"…","detail":…}]}.
nlohmann::json fake_envelope(int status, const char* code, const char* detail);
FakeReply fake_not_found();
// 422: the panel's validation refusal with this detail.
FakeReply fake_validation(const char* detail);
// A paged list of `items`, through the panel's own list rules (page, per_page, announced meta).
FakeReply fake_paged(FakeContext& ctx, const FakeRequest& req, const nlohmann::json& items,
                     const char* object);
// A paged list of the script's array `source` (objects of type `object`), honouring page and per_page and
// what script.meta[path] announces.
FakeReply fake_list(FakeContext& ctx, const FakeRequest& req, const char* source, const char* object);
// The script's member `key` of an object, or null.
const nlohmann::json* fake_member(const nlohmann::json* o, const std::string& key);
// Whether the script lists a server with this identifier.
bool fake_known_server(const nlohmann::json& script, const std::string& identifier);

// The areas, asked in this order.
std::optional<FakeReply> fake_console_routes(FakeContext& ctx, const FakeRequest& req);
std::optional<FakeReply> fake_files_routes(FakeContext& ctx, const FakeRequest& req);
std::optional<FakeReply> fake_manage_routes(FakeContext& ctx, const FakeRequest& req);
std::optional<FakeReply> fake_server_routes(FakeContext& ctx, const FakeRequest& req);
std::optional<FakeReply> fake_admin_routes(FakeContext& ctx, const FakeRequest& req);

}  // namespace vorn::test
