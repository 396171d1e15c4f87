// The fake panel's routes for a server's backups, databases, schedules and their tasks. Each list lives in
// the script under the server's identifier, so a creation or a deletion shows in the next list (browser
// tests see the same).
//
// Script members read and changed here:
//   "backups":   { "<identifier>": [ {backup attributes} ] }      paged like every list ("meta" honoured)
//   "databases": { "<identifier>": [ {database attributes, with relationships.password} ] }
//   "schedules": { "<identifier>": [ {schedule attributes, with relationships.tasks.data} ] }
// A server is known when the script lists it among its servers or holds one of these lists for it; any
// other server answers 404, as does an item the list does not hold.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "peers/fake_panel_routes.h"

namespace vorn::test {

namespace {

using nlohmann::json;

// Client routes handled here all start with this prefix; the remainder is split into id and area
// pieces.
const std::string kServersPrefix = "/api/client/servers/";

// Splits on every slash and keeps empty pieces. "abc/backups" gives ["abc","backups"],
// "abc/backups/" gives ["abc","backups",""], and "" gives [""]. The <= condition is what emits the
// trailing empty piece.
std::vector<std::string> split(const std::string& rest) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t next = rest.find('/', i);
    if (next == std::string::npos) next = rest.size();
    out.push_back(rest.substr(i, next - i));
    i = next + 1;
  }
  return out;
}

// Returns script[area][id] as an array, creating it or replacing a wrong type. This leaves an
// empty list in the script on the first request for a server.
json& list_of(json& script, const char* area, const std::string& id) {
  json& outer = script[area];
  if (!outer.is_object()) outer = json::object();
  json& list = outer[id];
  if (!list.is_array()) list = json::array();
  return list;
}

// Checks without creating anything, so a failed lookup adds no list.
bool has_list(const json& script, const char* area, const std::string& id) {
  return fake_member(fake_member(&script, area), id) != nullptr;
}

// Returns the first object whose key equals the value, using JSON equality, so the type matters.
// Backup uuids are compared as strings and schedule ids as numbers.
json* find_by(json& list, const char* key, const json& value) {
  for (json& a : list)
    if (a.is_object() && a.contains(key) && a[key] == value) return &a;
  return nullptr;
}

// Only unsigned integer ids count; negative or fractional ids are ignored. An empty list gives 1.
std::uint64_t next_record_id(const json& list) {
  std::uint64_t id = 0;
  for (const json& a : list)
    if (a.is_object() && a.contains("id") && a["id"].is_number_unsigned())
      id = std::max(id, a["id"].get<std::uint64_t>());
  return id + 1;
}

// Digits only and at most 18 of them, so stoull on the text cannot overflow 64 bits.
bool is_id_text(const std::string& s) {
  return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Invalid JSON and non-object values both become null, so callers test is_object once.
json parse_body(const FakeRequest& req) {
  json v = json::parse(req.body, nullptr, false);
  return v.is_object() ? v : json();
}

// A whole list (the panel does not page these), each record wrapped as the panel does.
FakeReply whole(const json& items, const char* object) {
  // Each record is wrapped in its own object envelope inside a single list reply.
  json data = json::array();
  for (const json& a : items) data.push_back(json{{"object", object}, {"attributes", a}});
  return fake_json_reply(200, json{{"object", "list"}, {"data", data}});
}

std::optional<FakeReply> backups(FakeContext& ctx, const FakeRequest& req, const std::string& id,
                                 const std::vector<std::string>& rest) {
  // rest[0] is "backups", rest[1] the uuid, and rest[2] the action.
  json& list = list_of(ctx.script, "backups", id);
  if (rest.size() == 1 && req.method == "GET") return fake_paged(ctx, req, list, "backup");
  if (rest.size() == 1 && req.method == "POST") {
    json body = parse_body(req);
    if (!body.is_object() || !body.contains("is_locked") || !body["is_locked"].is_boolean())
      return fake_validation("The is locked field must be true or false.");
    // n comes from the list's size. With two backups already, n is 3, the uuid ends in
    // "000000000003", the name is "Backup 3", and the minute is 03.
    std::size_t n = list.size() + 1;
    char uuid[64];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012zu", n);
    char stamp[64];
    // The minute wraps with n % 60 so it stays a valid two-digit minute.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02zu:00+00:00", n % 60);
    json b{{"uuid", uuid},
           {"name", body.value("name", std::string("Backup ") + std::to_string(n))},
           {"ignored_files", json::array()},
           {"bytes", 0},
           {"created_at", stamp},
           {"completed_at", nullptr},
           {"is_successful", false},
           {"is_locked", body["is_locked"]}};
    // Splits on newlines and drops empty lines, so "a\n\nb" gives ["a","b"].
    if (body.contains("ignored") && body["ignored"].is_string()) {
      std::string ignored = body["ignored"];
      std::size_t i = 0;
      while (i <= ignored.size()) {
        std::size_t next = std::min(ignored.find('\n', i), ignored.size());
        if (next > i) b["ignored_files"].push_back(ignored.substr(i, next - i));
        i = next + 1;
      }
    }
    list.push_back(b);
    return fake_json_reply(200, json{{"object", "backup"}, {"attributes", b}});
  }
  if (rest.size() < 2) return fake_not_found();
  json* b = find_by(list, "uuid", rest[1]);
  if (!b) return fake_not_found();
  if (rest.size() == 2 && req.method == "DELETE") {
    if (b->value("is_locked", false))
      return fake_json_reply(400, fake_envelope(400, "BadRequestHttpException",
                                                "Cannot delete a backup that is marked as locked."));
    // The pointer difference is the element's index, because b points into the list's own array.
    list.erase(list.begin() + (b - &list[0]));
    return fake_empty_reply(204);
  }
  if (rest.size() == 3 && req.method == "POST" && rest[2] == "lock") {
    (*b)["is_locked"] = !b->value("is_locked", false);
    return fake_json_reply(200, json{{"object", "backup"}, {"attributes", *b}});
  }
  // Only validates truncate; no stored state changes.
  if (rest.size() == 3 && req.method == "POST" && rest[2] == "restore") {
    json body = parse_body(req);
    if (!body.is_object() || !body.contains("truncate") || !body["truncate"].is_boolean())
      return fake_validation("The truncate field must be true or false.");
    return fake_empty_reply(204);
  }
  // nullopt makes the dispatcher answer 405.
  return std::nullopt;
}

json database_record(const json& a, bool with_password) {
  json out = a;
  // The password lives under relationships, so it is shown only when include is exactly
  // "password".
  if (!with_password && out.is_object()) out.erase("relationships");
  return out;
}

std::optional<FakeReply> databases(FakeContext& ctx, const FakeRequest& req, const std::string& id,
                                   const std::vector<std::string>& rest) {
  json& list = list_of(ctx.script, "databases", id);
  auto include = req.query.find("include");
  bool with_password = include != req.query.end() && include->second == "password";
  if (rest.size() == 1 && req.method == "GET") {
    json items = json::array();
    for (const json& a : list) items.push_back(database_record(a, with_password));
    return whole(items, "server_database");
  }
  if (rest.size() == 1 && req.method == "POST") {
    json body = parse_body(req);
    if (!body.is_object() || !body.contains("database") || !body["database"].is_string() ||
        !body.contains("remote") || !body["remote"].is_string())
      return fake_validation("The database and remote fields are required.");
    // The first database "shop" gets id "db1x", name "s1_shop", username "u1_user1" and password
    // "pw-1". All of these come from the list size.
    std::size_t n = list.size() + 1;
    json d{
        {"id", "db" + std::to_string(n) + "x"},
        {"host", {{"address", "127.0.0.1"}, {"port", 3306}}},
        {"name", "s1_" + body["database"].get<std::string>()},
        {"username", "u1_user" + std::to_string(n)},
        {"connections_from", body["remote"]},
        {"max_connections", 0},
        {"relationships",
         {{"password",
           {{"object", "database_password"}, {"attributes", {{"password", "pw-" + std::to_string(n)}}}}}}}};
    list.push_back(d);
    return fake_json_reply(200, json{{"object", "server_database"}, {"attributes", d}});
  }
  if (rest.size() < 2) return fake_not_found();
  // The database id is a string and is compared with the path text as sent.
  json* d = find_by(list, "id", rest[1]);
  if (!d) return fake_not_found();
  if (rest.size() == 2 && req.method == "DELETE") {
    list.erase(list.begin() + (d - &list[0]));
    return fake_empty_reply(204);
  }
  if (rest.size() == 3 && req.method == "POST" && rest[2] == "rotate-password") {
    // Each rotation appends "-rotated", so "pw-1" becomes "pw-1-rotated" and then
    // "pw-1-rotated-rotated".
    json& pw = (*d)["relationships"]["password"];
    pw["object"] = "database_password";
    std::string old = pw["attributes"].value("password", std::string());
    pw["attributes"]["password"] = old + "-rotated";
    return fake_json_reply(200, json{{"object", "server_database"}, {"attributes", *d}});
  }
  return std::nullopt;
}

json& tasks_of(json& schedule) {
  // Creates relationships.tasks.data as an empty array when missing, so callers can push into it.
  json& data = schedule["relationships"]["tasks"]["data"];
  if (!data.is_array()) data = json::array();
  return data;
}

json schedule_record(const json& a, bool with_tasks) {
  json out = a;
  if (!with_tasks && out.is_object()) out.erase("relationships");
  return out;
}

// rest is ["schedules", schedule id, "tasks"] optionally followed by a task id.
std::optional<FakeReply> task_routes(json& schedule, const FakeRequest& req,
                                     const std::vector<std::string>& rest) {
  json& tasks = tasks_of(schedule);
  if (rest.size() == 3 && req.method == "POST") {
    json body = parse_body(req);
    if (!body.is_object() || !body.contains("action") || !body.contains("payload") ||
        !body.contains("time_offset"))
      return fake_validation("The action, payload and time offset fields are required.");
    // The new id is one above the largest task id and at least 1, so ids 1 and 4 give 5.
    // sequence_id defaults to the task count plus one.
    std::uint64_t id = 1;
    for (const json& t : tasks) id = std::max(id, t["attributes"].value("id", std::uint64_t{0}) + 1);
    json t{{"id", id},
           {"sequence_id", body.value("sequence_id", static_cast<std::uint64_t>(tasks.size() + 1))},
           {"action", body["action"]},
           {"payload", body["payload"]},
           {"time_offset", body["time_offset"]},
           {"is_queued", false},
           {"continue_on_failure", body.value("continue_on_failure", false)}};
    tasks.push_back(json{{"object", "schedule_task"}, {"attributes", t}});
    return fake_json_reply(200, json{{"object", "schedule_task"}, {"attributes", t}});
  }
  // Any route below needs exactly one numeric task id after "tasks".
  if (rest.size() != 4 || !is_id_text(rest[3])) return fake_not_found();
  std::uint64_t task_id = std::stoull(rest[3]);
  auto it = std::find_if(tasks.begin(), tasks.end(), [&](const json& t) {
    return t["attributes"].value("id", std::uint64_t{0}) == task_id;
  });
  if (it == tasks.end()) return fake_not_found();
  if (req.method == "DELETE") {
    tasks.erase(it);
    return fake_empty_reply(204);
  }
  if (req.method == "POST") {
    json body = parse_body(req);
    if (!body.is_object()) return fake_validation("The action field is required.");
    json& a = (*it)["attributes"];
    // Only these keys are copied, and only when present; any other body field is ignored.
    for (const char* k : {"action", "payload", "time_offset", "sequence_id", "continue_on_failure"})
      if (body.contains(k)) a[k] = body[k];
    return fake_json_reply(200, json{{"object", "schedule_task"}, {"attributes", a}});
  }
  // Other methods give nullopt and so get 405 from the dispatcher.
  return std::nullopt;
}

std::optional<FakeReply> schedules(FakeContext& ctx, const FakeRequest& req, const std::string& id,
                                   const std::vector<std::string>& rest) {
  json& list = list_of(ctx.script, "schedules", id);
  auto include = req.query.find("include");
  bool with_tasks = include != req.query.end() && include->second == "tasks";
  // Copies the name, the five cron fields under "cron" and both flags as sent, without checking
  // their types.
  auto saved = [&](json& s, const json& body) {
    s["name"] = body["name"];
    s["cron"] = {{"minute", body["minute"]},
                 {"hour", body["hour"]},
                 {"day_of_month", body["day_of_month"]},
                 {"month", body["month"]},
                 {"day_of_week", body["day_of_week"]}};
    s["is_active"] = body["is_active"];
    s["only_when_online"] = body["only_when_online"];
  };
  // Checks only that each key is present, not its type or value.
  auto valid = [](const json& body) {
    if (!body.is_object()) return false;
    for (const char* k :
         {"name", "minute", "hour", "day_of_month", "month", "day_of_week", "is_active", "only_when_online"})
      if (!body.contains(k)) return false;
    return true;
  };
  if (rest.size() == 1 && req.method == "GET") {
    json items = json::array();
    for (const json& a : list) items.push_back(schedule_record(a, with_tasks));
    return whole(items, "server_schedule");
  }
  if (rest.size() == 1 && req.method == "POST") {
    json body = parse_body(req);
    if (!valid(body)) return fake_validation("The name and cron fields are required.");
    // The new schedule starts with an empty task list under relationships.
    json s{{"id", next_record_id(list)},
           {"is_processing", false},
           {"last_run_at", nullptr},
           {"next_run_at", nullptr},
           {"relationships", {{"tasks", {{"object", "list"}, {"data", json::array()}}}}}};
    saved(s, body);
    list.push_back(s);
    return fake_json_reply(200, json{{"object", "server_schedule"}, {"attributes", s}});
  }
  if (rest.size() < 2 || !is_id_text(rest[1])) return fake_not_found();
  // The path id is parsed to a number, because schedule ids are stored as numbers.
  json* s = find_by(list, "id", json(std::stoull(rest[1])));
  if (!s) return fake_not_found();
  if (rest.size() == 2 && req.method == "DELETE") {
    list.erase(list.begin() + (s - &list[0]));
    return fake_empty_reply(204);
  }
  if (rest.size() == 2 && req.method == "POST") {
    json body = parse_body(req);
    if (!valid(body)) return fake_validation("The name and cron fields are required.");
    saved(*s, body);
    return fake_json_reply(200, json{{"object", "server_schedule"}, {"attributes", *s}});
  }
  // Accepted with 202 and no change to the schedule.
  if (rest.size() == 3 && req.method == "POST" && rest[2] == "execute") return fake_empty_reply(202);
  // Task routes use the same rest vector, so the task id sits at rest[3].
  if (rest.size() >= 3 && rest[2] == "tasks") return task_routes(*s, req, rest);
  return std::nullopt;
}

}  // namespace

// Needs at least an id and an area. An unknown area gives nullopt. A server that is neither listed
// nor holds a list for the area answers 404, and a handler's nullopt becomes 405.
std::optional<FakeReply> fake_manage_routes(FakeContext& ctx, const FakeRequest& req) {
  if (req.application || req.path.rfind(kServersPrefix, 0) != 0) return std::nullopt;
  std::vector<std::string> parts = split(req.path.substr(kServersPrefix.size()));
  if (parts.size() < 2) return std::nullopt;
  const std::string& id = parts[0];
  std::vector<std::string> rest(parts.begin() + 1, parts.end());
  const char* area = rest[0] == "backups"     ? "backups"
                     : rest[0] == "databases" ? "databases"
                     : rest[0] == "schedules" ? "schedules"
                                              : nullptr;
  if (!area) return std::nullopt;
  // The check runs before any handler calls list_of, so an unknown server never gets a list
  // created for it.
  if (!fake_known_server(ctx.script, id) && !has_list(ctx.script, area, id)) return fake_not_found();
  std::optional<FakeReply> r;
  if (rest[0] == "backups") r = backups(ctx, req, id, rest);
  if (rest[0] == "databases") r = databases(ctx, req, id, rest);
  if (rest[0] == "schedules") r = schedules(ctx, req, id, rest);
  return r ? r
           : fake_json_reply(405, fake_envelope(405, "MethodNotAllowedHttpException", "Method not allowed."));
}

}  // namespace vorn::test
