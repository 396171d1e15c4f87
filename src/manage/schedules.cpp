/*
 * Lists, saves, runs and deletes a server's schedules. Input from the page is read strictly by
 * read_schedule_input and checked by schedule_body. Panel replies are read leniently by
 * schedule_from and written back in the page's camelCase form by schedule_json. kCronFields ties
 * each cron member's panel key, its label for messages and its Cron field together, so reading,
 * writing, checking and sending all walk the same five fields in the same order.
 */
#include "manage/schedules.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/request.h"
#include "manage/members.h"
#include "manage/request.h"
#include "util/text.h"

namespace vorn {

namespace {

using nlohmann::json;

// These are the bounds checked by schedule_body: each cron field must be 1 to 64 bytes, and the
// trimmed name 1 to 191 bytes.
constexpr std::size_t kCronMax = 64;
constexpr std::size_t kScheduleNameMax = 191;

// value is a pointer to member, so one loop over kCronFields reaches each Cron string through
// s.cron.*f.value.
struct CronField {
  const char* key;
  const char* label;
  std::string Cron::*value;
};

constexpr CronField kCronFields[] = {
    {"minute", "minute", &Cron::minute},
    {"hour", "heure", &Cron::hour},
    {"day_of_month", "jour du mois", &Cron::day_of_month},
    {"month", "mois", &Cron::month},
    {"day_of_week", "jour de la semaine", &Cron::day_of_week},
};

// Only digits and the characters * / , - pass, so letters such as month names and spaces are
// refused.
bool cron_char(char ch) {
  return (ch >= '0' && ch <= '9') || ch == '*' || ch == '/' || ch == ',' || ch == '-';
}

std::string schedule_path(std::uint64_t id) {
  return "/schedules/" + std::to_string(id);
}

}  // namespace

ScheduleInput read_schedule_input(JsonIn& in) {
  ScheduleInput s;
  auto cron = [&](JsonIn& j) {
    read_struct(j, "Cron",
                {{"minute", true, [&](JsonIn& f) { s.cron.minute = f.string(); }},
                 {"hour", true, [&](JsonIn& f) { s.cron.hour = f.string(); }},
                 {"day_of_month", true, [&](JsonIn& f) { s.cron.day_of_month = f.string(); }},
                 {"month", true, [&](JsonIn& f) { s.cron.month = f.string(); }},
                 {"day_of_week", true, [&](JsonIn& f) { s.cron.day_of_week = f.string(); }}});
  };
  read_struct(in, "ScheduleInput",
              {{"name", true, [&](JsonIn& j) { s.name = j.string(); }},
               {"cron", true, cron},
               {"isActive", true, [&](JsonIn& j) { s.is_active = j.boolean(); }},
               {"onlyWhenOnline", true, [&](JsonIn& j) { s.only_when_online = j.boolean(); }}});
  return s;
}

Result<ServerSchedule> schedule_from(const json& record) {
  // A record without attributes is read from this null value, so every lookup below finds nothing
  // and the id check refuses the record.
  static const json none;
  const json* found = members::find(record, "attributes");
  const json& a = found ? *found : none;
  ServerSchedule s;
  const json* tasks = members::find(a, "relationships");
  // The loop walks attributes.relationships.tasks.data one level at a time, and any missing level
  // leaves tasks null and the schedule without tasks.
  for (const char* key : {"tasks", "data"}) tasks = tasks ? members::find(*tasks, key) : nullptr;
  if (tasks && tasks->is_array()) {
    for (const json& t : *tasks) s.tasks.push_back(task_from(t));
    order_tasks(s.tasks);
  }
  auto id = members::u64(a, "id");
  // The id must be an unsigned integer member, and 0 is accepted. Without it the tasks already
  // read are dropped with the whole record.
  if (!id) return fail(kScheduleWithoutId);
  s.id = *id;
  members::text(a, "name", s.name);
  if (const json* cron = members::find(a, "cron"))
    for (const CronField& f : kCronFields) members::text(*cron, f.key, s.cron.*f.value);
  // Anything but the JSON value true, including a missing member, reads as false.
  s.is_active = members::is_true(a, "is_active");
  s.is_processing = members::is_true(a, "is_processing");
  s.only_when_online = members::is_true(a, "only_when_online");
  s.last_run_at = members::opt_text(a, "last_run_at");
  s.next_run_at = members::opt_text(a, "next_run_at");
  return s;
}

void schedule_json(const ServerSchedule& s, std::string& out) {
  // An absent time is written as JSON null rather than an empty string.
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json cron;
  for (const CronField& f : kCronFields) cron[f.key] = s.cron.*f.value;
  nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
  for (const ScheduleTask& t : s.tasks) tasks.push_back(task_object(t));
  nlohmann::ordered_json o;
  o["id"] = s.id;
  o["name"] = s.name;
  o["cron"] = std::move(cron);
  o["isActive"] = s.is_active;
  o["isProcessing"] = s.is_processing;
  o["onlyWhenOnline"] = s.only_when_online;
  o["lastRunAt"] = opt(s.last_run_at);
  o["nextRunAt"] = opt(s.next_run_at);
  o["tasks"] = std::move(tasks);
  out += o.dump();
}

Result<json> schedule_body(const ScheduleInput& input) {
  for (const CronField& f : kCronFields) {
    const std::string& v = input.cron.*f.value;
    if (v.empty() || v.size() > kCronMax || !std::all_of(v.begin(), v.end(), cron_char))
      return fail(std::string("Champ cron « ") + f.label + " » invalide : " + v);
  }
  // Only the name is trimmed; the cron fields are checked and sent exactly as given.
  std::string_view name = trim_white_space(input.name);
  if (name.empty() || name.size() > kScheduleNameMax) return fail("Donne un nom à la tâche planifiée");
  json body{{"name", std::string(name)},
            {"is_active", input.is_active},
            {"only_when_online", input.only_when_online}};
  for (const CronField& f : kCronFields) body[f.key] = input.cron.*f.value;
  return body;
}

Task<Result<std::string>> schedules_list(const ApiClient& c, std::string identifier) {
  auto url = server_url(c, identifier, "/schedules");
  if (!url) co_return std::move(url).take_error();
  QueryPairs query{{"include", "tasks"}};
  auto reply = co_await manage_request_json(c, get_request(std::move(*url), std::move(query)));
  if (!reply) co_return std::move(reply).take_error();
  // The first schedule without a usable id makes the whole list fail.
  co_return members::data_array(*reply, schedule_from, schedule_json);
}

Task<Result<std::string>> schedules_save(const ApiClient& c, std::string identifier,
                                         std::optional<std::uint64_t> id, ScheduleInput input) {
  // With an id, the POST goes to /schedules/{id} and updates that schedule; without one it goes to
  // /schedules and creates a new one.
  auto url = server_url(c, identifier, id ? schedule_path(*id) : std::string("/schedules"));
  if (!url) co_return std::move(url).take_error();
  auto body = schedule_body(input);
  if (!body) co_return std::move(body).take_error();
  auto reply = co_await manage_request_json(c, json_request("POST", std::move(*url), *body));
  if (!reply) co_return std::move(reply).take_error();
  // The reply itself is read as a single schedule record, with no data wrapper.
  auto s = schedule_from(*reply);
  if (!s) co_return std::move(s).take_error();
  std::string out;
  schedule_json(*s, out);
  co_return out;
}

Task<Result<void>> schedules_run(const ApiClient& c, std::string identifier, std::uint64_t id) {
  auto url = server_url(c, identifier, schedule_path(id) + "/execute");
  if (!url) co_return std::move(url).take_error();
  co_return co_await manage_request(c, bodiless_request("POST", std::move(*url)));
}

Task<Result<void>> schedules_delete(const ApiClient& c, std::string identifier, std::uint64_t id) {
  auto url = server_url(c, identifier, schedule_path(id));
  if (!url) co_return std::move(url).take_error();
  co_return co_await manage_request(c, bodiless_request("DELETE", std::move(*url)));
}

}  // namespace vorn
