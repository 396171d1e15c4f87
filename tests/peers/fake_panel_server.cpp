// The fake panel's routes for one server's settings under the client API: network allocations, details,
// renaming, reinstalling, start-up variables and image, sub-users, the permission catalogue, the activity
// log and the account. Changes are kept in the script, so a later list shows them.
//
// Script members read here:
//   "servers": [ {client API server attributes} ]   the server's allocations are its
//       relationships.allocations.data; details, renaming and the Docker image work on the record itself
//       (feature_limits, docker_image and sftp_details get defaults when absent)
//   "startup": { "<identifier>": {"variables": [ {variable attributes} ], "startup_command": "...",
//                                 "raw_startup_command": "...", "docker_images": {"Name": "image"}} }
//   "subusers": { "<identifier>": [ {sub-user attributes} ] }
//   "permissions": { "<group>": {"description": "...", "keys": {"<name>": "..."}} }   (a default otherwise)
//   "activity": { "<identifier>": [ {activity attributes, relationships.actor included} ] }
//   "account": {account attributes}                                                  (a default otherwise)
//   "reinstalls": { "<identifier>": <count> }                                        (written here)
#include <string>
#include <vector>

#include "peers/fake_panel_routes.h"

namespace vorn::test {

namespace {

using nlohmann::json;

// Compared with rfind(…, 0) as a prefix test, then cut off, so the first segment is the server
// identifier.
const std::string kServerPrefix = "/api/client/servers/";

// Accepts only 1 to 18 decimal digits. This keeps std::stoull within 64 bits and rejects the empty
// segment that a trailing slash leaves.
bool is_digits(const std::string& s) {
  return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos;
}

// The path after "/api/client/servers/", cut at every '/'.
std::vector<std::string> path_segments(const std::string& rest) {
  // Never empty: "" gives [""], so seg[0] always exists. "abc/network/allocations" gives three
  // segments, and "abc/" gives ["abc", ""].
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    std::size_t next = rest.find('/', i);
    out.push_back(rest.substr(i, next == std::string::npos ? std::string::npos : next - i));
    if (next == std::string::npos) return out;
    i = next + 1;
  }
}

FakeReply display(const char* detail) {
  // Used for refusals the panel reports as a 400 DisplayException, not as a 422 validation error.
  return fake_json_reply(400, fake_envelope(400, "DisplayException", detail));
}

json* server_record(json& script, const std::string& identifier) {
  // A linear search, where the first record with a matching identifier wins. The pointer goes into
  // the script and stays valid until the servers array changes.
  auto servers = script.find("servers");
  if (servers == script.end() || !servers->is_array()) return nullptr;
  for (json& s : *servers)
    if (s.is_object() && s.value("identifier", "") == identifier) return &s;
  return nullptr;
}

// A member array of a per-server object of the script, made when missing.
json& per_server_list(json& script, const char* key, const std::string& identifier) {
  // A non-object, or a non-array list, is replaced. Even a GET therefore writes an empty list into
  // the script.
  json& outer = script[key];
  if (!outer.is_object()) outer = json::object();
  json& list = outer[identifier];
  if (!list.is_array()) list = json::array();
  return list;
}

json item(const char* object, const json& attributes) {
  return json{{"object", object}, {"attributes", attributes}};
}

json list_of(const char* object, const json& all) {
  json data = json::array();
  for (const json& a : all) data.push_back(item(object, a));
  return json{{"object", "list"}, {"data", data}};
}

// ---- allocations: the items of the server's relationships.allocations.data

json& allocation_items(json& server) {
  // operator[] builds the nested relationships path on the record when it is missing.
  json& data = server["relationships"]["allocations"]["data"];
  if (!data.is_array()) data = json::array();
  return data;
}

json* find_allocation(json& server, const std::string& id) {
  // Ids are compared as JSON numbers, so an id scripted as a string never matches. The caller must
  // pass digits, or stoull throws.
  for (json& a : allocation_items(server))
    if (a.contains("attributes") && a["attributes"].value("id", json()) == json(std::stoull(id)))
      return &a["attributes"];
  return nullptr;
}

FakeReply allocations(json& server, const FakeRequest& req, const std::vector<std::string>& seg) {
  // The third segment is "allocations". Three segments is the collection, four is one allocation,
  // and five is an action on it.
  const std::string& m = req.method;
  json& items = allocation_items(server);
  if (seg.size() == 3) {
    if (m == "GET") {
      json all = json::array();
      for (const json& a : items) all.push_back(a.value("attributes", json::object()));
      return fake_json_reply(200, list_of("allocation", all));
    }
    if (m == "POST") {
      std::uint64_t id = 0;
      // The new id is one above the highest but at least 1000; the port is one above the highest,
      // starting at 25565; the ip is copied from the last item that has one. Example: ids 1000 and
      // 1004 on ports 25565 and 25570 give id 1005 and port 25571.
      std::uint64_t port = 25564;
      std::string ip = "127.0.0.1";
      for (const json& a : items) {
        const json& at = a.value("attributes", json::object());
        id = std::max(id, at.value("id", std::uint64_t{0}));
        port = std::max(port, at.value("port", std::uint64_t{0}));
        ip = at.value("ip", ip);
      }
      json added{{"id", std::max<std::uint64_t>(id + 1, 1000)},
                 {"ip", ip},
                 {"ip_alias", nullptr},
                 {"port", port + 1},
                 {"notes", nullptr},
                 {"is_default", false}};
      items.push_back(item("allocation", added));
      return fake_json_reply(200, item("allocation", added));
    }
    return fake_not_found();
  }
  // Checked before find_allocation, whose stoull would throw on other text.
  if (!is_digits(seg[3])) return fake_not_found();
  json* a = find_allocation(server, seg[3]);
  if (!a) return fake_not_found();
  if (seg.size() == 4 && m == "POST") {
    // With exceptions off, bad JSON parses to a discarded value, which is not an object and so
    // gets the 422. A null notes value clears the notes.
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("notes") ||
        !(body["notes"].is_null() || body["notes"].is_string()))
      return fake_validation("The notes field must be a string.");
    (*a)["notes"] = body["notes"];
    return fake_json_reply(200, item("allocation", *a));
  }
  if (seg.size() == 4 && m == "DELETE") {
    // The default allocation cannot be deleted; this is a 400, not a 404.
    if (a->value("is_default", false))
      return display("You cannot delete the primary allocation for this server.");
    // The item is found by the address of its attributes. Erasing invalidates a, hence the break.
    for (auto it = items.begin(); it != items.end(); ++it)
      if (&(*it)["attributes"] == a) {
        items.erase(it);
        break;
      }
    return fake_empty_reply(204);
  }
  if (seg.size() == 5 && seg[4] == "primary" && m == "POST") {
    // operator[] also gives an attributes object to items lacking one. Nothing is inserted or
    // erased here, so a stays valid.
    for (json& other : items) other["attributes"]["is_default"] = false;
    (*a)["is_default"] = true;
    return fake_json_reply(200, item("allocation", *a));
  }
  return fake_not_found();
}

// ---- details, renaming, reinstalling, image

json details(const json& server) {
  // The defaults go into a copy, so they show in the reply but never in the script.
  json d = server;
  if (!d.contains("feature_limits"))
    d["feature_limits"] = {{"databases", 2}, {"allocations", 3}, {"backups", 4}};
  if (!d.contains("docker_image")) d["docker_image"] = "ghcr.io/example/java:17";
  if (!d.contains("sftp_details")) d["sftp_details"] = {{"ip", "127.0.0.1"}, {"port", 2022}};
  return d;
}

FakeReply rename(json& server, const FakeRequest& req) {
  json body = json::parse(req.body, nullptr, false);
  // An empty name is refused like a missing one. A missing description overwrites the previous one
  // with "".
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string() || body["name"] == "")
    return fake_validation("The name field is required.");
  server["name"] = body["name"];
  server["description"] = body.value("description", json(""));
  return fake_empty_reply(204);
}

FakeReply docker_image(FakeContext& ctx, json& server, const std::string& id, const FakeRequest& req) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("docker_image") || !body["docker_image"].is_string())
    return fake_validation("The docker image field is required.");
  const json* offered = fake_member(fake_member(fake_member(&ctx.script, "startup"), id), "docker_images");
  // The image is checked against the values of docker_images, not the names, and only when the
  // startup entry has that object; otherwise any string is accepted.
  if (offered && offered->is_object()) {
    bool known = false;
    for (auto& [name, image] : offered->items()) known = known || image == body["docker_image"];
    if (!known) return display("The requested Docker image is not allowed for this server.");
  }
  server["docker_image"] = body["docker_image"];
  return fake_empty_reply(204);
}

// ---- start-up

json& startup_of(FakeContext& ctx, const std::string& id) {
  // Creates script.startup[id] and replaces non-objects, so the reads below always have an object.
  json& all = ctx.script["startup"];
  if (!all.is_object()) all = json::object();
  json& s = all[id];
  if (!s.is_object()) s = json::object();
  return s;
}

FakeReply startup(FakeContext& ctx, const std::string& id) {
  json& s = startup_of(ctx, id);
  json body = list_of("egg_variable", s.value("variables", json::array()));
  // The two commands fall back to fixed defaults when the script leaves them out.
  body["meta"] = {{"startup_command", s.value("startup_command", "java -jar server.jar")},
                  {"raw_startup_command", s.value("raw_startup_command", "java -jar {{SERVER_JARFILE}}")},
                  {"docker_images", s.value("docker_images", json::object())}};
  return fake_json_reply(200, body);
}

FakeReply set_variable(FakeContext& ctx, const std::string& id, const FakeRequest& req) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("key") || !body["key"].is_string())
    return fake_validation("The key field is required.");
  json& vars = startup_of(ctx, id)["variables"];
  if (!vars.is_array()) vars = json::array();
  for (json& v : vars) {
    // The first variable whose env_variable equals key is used.
    if (!v.is_object() || v.value("env_variable", "") != body["key"].get<std::string>()) continue;
    // A variable without is_editable counts as read-only.
    if (!v.value("is_editable", false))
      return display("The environment variable you are trying to edit is read-only.");
    // A missing value stores null.
    v["server_value"] = body.value("value", json(nullptr));
    return fake_json_reply(200, item("egg_variable", v));
  }
  // An unknown key is a 400 display error, not a 404.
  return display("The environment variable you are trying to edit does not exist.");
}

// ---- sub-users

json default_permissions() {
  // Used only when the script has no permissions member.
  return json{
      {"control",
       {{"description", "Power and console."},
        {"keys", {{"console", "Send commands."}, {"start", "Start the server."}, {"stop", "Stop it."}}}}},
      {"user",
       {{"description", "Sub-users."},
        {"keys", {{"create", "Invite."}, {"read", "See them."}, {"delete", "Remove them."}}}}},
      {"file", {{"description", "Files."}, {"keys", {{"read", "Read files."}}}}}};
}

FakeReply subusers(FakeContext& ctx, const std::string& id, const FakeRequest& req,
                   const std::vector<std::string>& seg) {
  // The list is created in the script before any method check. Two segments is the collection, and
  // three is one sub-user by uuid.
  json& list = per_server_list(ctx.script, "subusers", id);
  const std::string& m = req.method;
  if (seg.size() == 2 && m == "GET") return fake_json_reply(200, list_of("server_subuser", list));
  json body = json::parse(req.body, nullptr, false);
  auto permissions = [&]() -> json {
    // The permissions are taken as given without a type check, and become [] when absent.
    return body.is_object() && body.contains("permissions") ? body["permissions"] : json::array();
  };
  if (seg.size() == 2 && m == "POST") {
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string())
      return fake_validation("The email field is required.");
    // An email already listed is refused, so emails stay unique within this list.
    std::string email = body["email"];
    for (const json& u : list)
      if (u.value("email", "") == email)
        return display("A user with that email address is already assigned.");
    // 37 bytes hold 36 characters and the NUL. The last 12 hex digits are the list size plus 1, so
    // the third sub-user ends in 000000000003. The username is the text before '@', or the whole
    // email when there is none.
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "5b0c0000-0000-4000-8000-%012zx", list.size() + 1);
    json u{{"uuid", uuid},
           {"username", email.substr(0, email.find('@'))},
           {"email", email},
           {"image", "https://example.com/avatar"},
           {"2fa_enabled", false},
           {"created_at", "2026-12-14T02:00:00+00:00"},
           {"permissions", permissions()}};
    list.push_back(u);
    return fake_json_reply(200, item("server_subuser", u));
  }
  if (seg.size() != 3) return fake_not_found();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->value("uuid", "") != seg[2]) continue;
    if (m == "GET") return fake_json_reply(200, item("server_subuser", *it));
    // Replaces the permissions outright. A body without them clears them to [].
    if (m == "POST") {
      (*it)["permissions"] = permissions();
      return fake_json_reply(200, item("server_subuser", *it));
    }
    if (m == "DELETE") {
      // erase invalidates it, so the return must follow at once.
      list.erase(it);
      return fake_empty_reply(204);
    }
  }
  return fake_not_found();
}

// ---- activity

FakeReply activity(FakeContext& ctx, const std::string& id, const FakeRequest& req) {
  const json& all = per_server_list(ctx.script, "activity", id);
  auto number = [&](const char* key, std::size_t fallback) {
    auto it = req.query.find(key);
    // A missing or non-digit value uses the fallback. max then raises 0 to 1 for both values.
    return it != req.query.end() && is_digits(it->second) ? std::stoul(it->second) : fallback;
  };
  std::size_t per_page = std::max<std::size_t>(1, number("per_page", 25));
  std::size_t page = std::max<std::size_t>(1, number("page", 1));
  json data = json::array();
  // Example: 60 entries, per_page 25, page 3 gives indices 50 to 59, so count is 10 and
  // total_pages 3. A page past the end gives empty data, with current_page as asked.
  for (std::size_t i = (page - 1) * per_page; i < all.size() && i < page * per_page; ++i)
    data.push_back(item("activity_log", all[i]));
  // A ceiling, kept at least 1, so an empty log still reports one page.
  std::size_t total_pages = std::max<std::size_t>(1, (all.size() + per_page - 1) / per_page);
  json body{{"object", "list"}, {"data", data}};
  body["meta"] = {{"pagination",
                   {{"total", all.size()},
                    {"count", data.size()},
                    {"per_page", per_page},
                    {"current_page", page},
                    {"total_pages", total_pages},
                    {"links", json::object()}}}};
  return fake_json_reply(200, body);
}

}  // namespace

std::optional<FakeReply> fake_server_routes(FakeContext& ctx, const FakeRequest& req) {
  // Requests with the admin key are left to the other areas.
  if (req.application) return std::nullopt;
  const std::string& m = req.method;
  if (req.path == "/api/client/permissions" && m == "GET") {
    const json* scripted = fake_member(&ctx.script, "permissions");
    json groups = scripted ? *scripted : default_permissions();
    return fake_json_reply(200,
                           json{{"object", "system_permissions"}, {"attributes", {{"permissions", groups}}}});
  }
  if (req.path == "/api/client/account" && m == "GET") {
    const json* scripted = fake_member(&ctx.script, "account");
    json account = scripted ? *scripted
                            : json{{"id", 1},
                                   {"admin", false},
                                   {"username", "gerant"},
                                   {"email", "gerant@example.com"},
                                   {"first_name", "Camille"},
                                   {"last_name", "Martin"},
                                   {"language", "fr"}};
    return fake_json_reply(200, item("user", account));
  }
  // Paths outside the server prefix are left to the other areas.
  if (req.path.rfind(kServerPrefix, 0) != 0) return std::nullopt;
  auto seg = path_segments(req.path.substr(kServerPrefix.size()));
  const std::string& id = seg[0];
  // The server's resources and power belong to the panel's core routes.
  if (seg.size() == 2 && (seg[1] == "resources" || seg[1] == "power")) return std::nullopt;
  // Only these sections are claimed here. A bare identifier serves GET only; other methods on it
  // fall through to 404.
  bool mine = seg.size() == 1 || seg[1] == "network" || seg[1] == "settings" || seg[1] == "startup" ||
              seg[1] == "users" || seg[1] == "activity";
  if (!mine) return std::nullopt;
  json* server = server_record(ctx.script, id);
  // For a claimed path, an unknown server is a 404, and no other area is asked.
  if (!server) return fake_not_found();

  if (seg.size() == 1 && m == "GET") return fake_json_reply(200, item("server", details(*server)));
  // The allocation collection and the paths up to five segments below it; allocations refuses
  // anything unmatched.
  if (seg.size() >= 3 && seg[1] == "network" && seg[2] == "allocations" && seg.size() <= 5)
    return allocations(*server, req, seg);
  if (seg.size() == 3 && seg[1] == "settings" && m == "POST" && seg[2] == "rename")
    return rename(*server, req);
  if (seg.size() == 3 && seg[1] == "settings" && m == "POST" && seg[2] == "reinstall") {
    // operator[] creates the counter. A non-number is replaced by 1, so the count starts at 1 on
    // the first reinstall.
    json& count = ctx.script["reinstalls"][id];
    count = count.is_number() ? count.get<int>() + 1 : 1;
    return fake_empty_reply(202);
  }
  if (seg.size() == 3 && seg[1] == "settings" && m == "PUT" && seg[2] == "docker-image")
    return docker_image(ctx, *server, id, req);
  if (seg.size() == 2 && seg[1] == "startup" && m == "GET") return startup(ctx, id);
  if (seg.size() == 3 && seg[1] == "startup" && seg[2] == "variable" && m == "PUT")
    return set_variable(ctx, id, req);
  // Any depth under users goes to subusers, which answers 404 for what it does not handle.
  if (seg[1] == "users") return subusers(ctx, id, req, seg);
  if (seg.size() == 2 && seg[1] == "activity" && m == "GET") return activity(ctx, id, req);
  // Claimed paths whose method or depth matched nothing get 404 here, not nullopt.
  return fake_not_found();
}

}  // namespace vorn::test
