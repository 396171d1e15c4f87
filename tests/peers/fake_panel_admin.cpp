// The fake panel's routes for the Application API beyond the overview lists: nests and their eggs (with
// variables on request), a node's allocations (paged, added from a ports list, deleted), server creation
// and suspension.
//
// Script members read here:
//   "nests": [ {nest attributes} ],                         GET /api/application/nests
//   "eggs": { "<nest id>": [ {egg attributes, with relationships.variables} ] }
//   "allocations": { "<node id>": [ {allocation attributes} ] }
// Created servers are appended to "adminServers"; the allocation they take becomes assigned.
#include <string>

#include "peers/fake_panel_routes.h"

namespace vorn::test {

namespace {

using nlohmann::json;

// Every route here sits under this prefix, and segments() starts reading at its length, so path
// pieces are counted from just after it.
const std::string kApplicationPrefix = "/api/application";

// Splits the path after the Application prefix into slash-separated pieces. For
// "/api/application/nodes/3/allocations", i starts at the slash before "nodes" and the result is
// "nodes", "3", "allocations". A trailing slash adds a final empty piece, so
// "/api/application/nests/" gives two pieces and matches no route below.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = kApplicationPrefix.size();
  while (i < path.size()) {
    std::size_t next = path.find('/', i + 1);
    out.push_back(path.substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1));
    i = next == std::string::npos ? path.size() : next;
  }
  return out;
}

// Only a non-empty run of decimal digits passes. Signs, spaces and hex are refused, so the later
// stoull calls see digits only.
bool is_number(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Returns script[key][inner] as an array. A non-object outer member or a non-array inner member is
// replaced by an empty one, so the caller can always push into the result.
json& member_array(json& script, const std::string& key, const std::string& inner) {
  json& outer = script[key];
  if (!outer.is_object()) outer = json::object();
  json& list = outer[inner];
  if (!list.is_array()) list = json::array();
  return list;
}

// One above the largest integer "id" in the list; entries without one are ignored. Ids 2 and 7
// give 8, and an empty list gives 1.
std::uint64_t next_id(const json& list) {
  std::uint64_t id = 0;
  for (const json& a : list)
    if (a.contains("id") && a["id"].is_number_integer()) id = std::max(id, a["id"].get<std::uint64_t>());
  return id + 1;
}

// Returns 404 when the script has no "eggs" member or no list for this nest. Working on a copy
// lets relationships be stripped without touching the script. Only an include value of exactly
// "variables" keeps them, so "variables,x" strips them too.
FakeReply eggs(FakeContext& ctx, const FakeRequest& req, const std::string& nest) {
  const json* list = fake_member(fake_member(&ctx.script, "eggs"), nest);
  if (!list) return fake_not_found();
  json items = *list;
  auto include = req.query.find("include");
  bool variables = include != req.query.end() && include->second == "variables";
  if (!variables)
    for (json& e : items)
      if (e.is_object()) e.erase("relationships");
  return fake_paged(ctx, req, items, "egg");
}

// Each ports entry is either one port ("80") or an inclusive range ("8080-8081"), and each port
// becomes one unassigned allocation. Ids run on from next_id. With existing ids up to 4,
// ["80","8080-8081"] makes ids 5, 6 and 7.
FakeReply add_allocations(FakeContext& ctx, const FakeRequest& req, const std::string& node) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("ip") || !body["ip"].is_string() || !body.contains("ports") ||
      !body["ports"].is_array())
    return fake_validation("The ip and ports fields are required.");
  // Created on demand, so adding to a node the script does not list starts a new list for it.
  json& list = member_array(ctx.script, "allocations", node);
  std::uint64_t id = next_id(list);
  for (const json& entry : body["ports"]) {
    std::string text = entry.is_string() ? entry.get<std::string>() : "";
    auto dash = text.find('-');
    int first = std::stoi(text.substr(0, dash));
    int last = dash == std::string::npos ? first : std::stoi(text.substr(dash + 1));
    for (int port = first; port <= last; ++port) {
      json a{{"id", id++}, {"ip", body["ip"]}, {"port", port}, {"assigned", false}};
      // The alias is copied as sent when present; otherwise it is null.
      a["alias"] = body.contains("alias") ? body["alias"] : json(nullptr);
      list.push_back(std::move(a));
    }
  }
  return fake_empty_reply(204);
}

// Deletes one allocation by id. It answers 404 when the node has no list or no id matches. An
// assigned allocation is refused with 400 and stays in the list.
FakeReply delete_allocation(FakeContext& ctx, const std::string& node, const std::string& allocation) {
  json* list = nullptr;
  if (auto all = ctx.script.find("allocations"); all != ctx.script.end() && all->contains(node))
    list = &(*all)[node];
  if (!list) return fake_not_found();
  for (auto it = list->begin(); it != list->end(); ++it) {
    // Compared as JSON numbers, so a stored integer 7 matches the path text "7".
    if (!it->contains("id") || (*it)["id"] != json(std::stoull(allocation))) continue;
    if (it->value("assigned", false))
      return fake_json_reply(400, fake_envelope(400, "DisplayException",
                                                "Cannot delete an allocation that is assigned to a server."));
    // Returning right after the erase means the invalidated iterator is never advanced.
    list->erase(it);
    return fake_empty_reply(204);
  }
  return fake_not_found();
}

// Appends a server to "adminServers". The allocation id comes from allocation.default and is 0
// when absent. Every allocation on any node with that id is marked assigned, and node becomes that
// node's key (the last match wins). When nothing matches, node stays 0.
FakeReply create_server(FakeContext& ctx, const FakeRequest& req) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("name") || !body.contains("user") || !body.contains("egg"))
    return fake_validation("The name, user and egg fields are required.");
  json& servers = ctx.script["adminServers"];
  if (!servers.is_array()) servers = json::array();
  std::uint64_t id = next_id(servers);
  std::uint64_t allocation = body.contains("allocation") ? body["allocation"].value("default", 0ull) : 0;
  std::uint64_t node = 0;
  if (auto all = ctx.script.find("allocations"); all != ctx.script.end())
    for (auto& [node_id, list] : all->items())
      for (json& a : list)
        if (a.value("id", 0ull) == allocation) {
          a["assigned"] = true;
          node = std::stoull(node_id);
        }
  // Eight hex digits plus the terminator: id 1 gives "a0000001", id 2 gives "a0000002".
  char identifier[9];
  std::snprintf(identifier, sizeof identifier, "%08llx", static_cast<unsigned long long>(0xa0000000u + id));
  json server{{"id", id},
              {"identifier", identifier},
              {"name", body["name"]},
              {"user", body["user"]},
              {"node", node},
              {"suspended", false},
              {"limits", body.value("limits", json::object())}};
  // The stored record and the 201 reply carry the same attributes.
  servers.push_back(server);
  return fake_json_reply(201, json{{"object", "server"}, {"attributes", server}});
}

// Suspend and unsuspend both answer 204 whatever the previous state was. The reply is 404 when
// there is no "adminServers" list or no id matches.
FakeReply suspend(FakeContext& ctx, const std::string& server, bool suspended) {
  if (auto servers = ctx.script.find("adminServers"); servers != ctx.script.end())
    for (json& s : *servers)
      if (s.contains("id") && s["id"] == json(std::stoull(server))) {
        s["suspended"] = suspended;
        return fake_empty_reply(204);
      }
  return fake_not_found();
}

}  // namespace

// Returns nullopt for client-API requests and for any unmatched method or path, so another route
// set can try them. Each route matches on method plus an exact piece count.
std::optional<FakeReply> fake_admin_routes(FakeContext& ctx, const FakeRequest& req) {
  if (!req.application) return std::nullopt;
  auto seg = segments(req.path);
  const std::string& m = req.method;
  // /nests, /nests/{id}/eggs
  if (m == "GET" && seg.size() == 1 && seg[0] == "nests")
    return fake_paged(ctx, req, ctx.script.value("nests", json::array()), "nest");
  if (m == "GET" && seg.size() == 3 && seg[0] == "nests" && is_number(seg[1]) && seg[2] == "eggs")
    return eggs(ctx, req, seg[1]);
  // /nodes/{id}/allocations[/{id}]
  if (seg.size() >= 3 && seg[0] == "nodes" && is_number(seg[1]) && seg[2] == "allocations") {
    if (m == "GET" && seg.size() == 3) {
      // Unlike nests, a node without an allocations list answers 404.
      const json* list = fake_member(fake_member(&ctx.script, "allocations"), seg[1]);
      if (!list) return fake_not_found();
      return fake_paged(ctx, req, *list, "allocation");
    }
    if (m == "POST" && seg.size() == 3) return add_allocations(ctx, req, seg[1]);
    if (m == "DELETE" && seg.size() == 4 && is_number(seg[3])) return delete_allocation(ctx, seg[1], seg[3]);
  }
  // /servers, /servers/{id}/suspend|unsuspend
  if (m == "POST" && seg.size() == 1 && seg[0] == "servers") return create_server(ctx, req);
  if (m == "POST" && seg.size() == 3 && seg[0] == "servers" && is_number(seg[1]) &&
      (seg[2] == "suspend" || seg[2] == "unsuspend"))
    return suspend(ctx, seg[1], seg[2] == "suspend");
  return std::nullopt;
}

}  // namespace vorn::test
