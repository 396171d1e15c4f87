/*
 * Reads the page's new-server form, checks it, builds the Application API's creation body from it
 * and posts it, and sends suspend or unsuspend requests. read_new_server fills a NewServer.
 * check_new_server refuses a bad one with its first message, and new_server_body builds the JSON.
 * admin_server_create runs those two in that order before any request leaves, then turns the
 * panel's reply into the page's summary.
 */
#include "admin/servers.h"

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "admin/records.h"
#include "admin/request.h"
#include "api/request.h"
#include "util/json_read.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

std::string trimmed(std::string_view s) {
  return std::string(trim_white_space(s));
}

// Accepts only ASCII letters, digits and underscores, at least one of them: "SERVER_JARFILE"
// passes, while "MY-VAR" and "" are refused.
bool env_name_ok(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
}

}  // namespace

NewServer read_new_server(JsonIn& in) {
  NewServer s;
  // Each helper returns a reader bound by reference to one field of s, so the readers are usable
  // only while s lives, which covers the read_struct call below. The u32 reader is given the
  // 32-bit maximum as its bound before it narrows the value.
  auto u32 = [](std::uint32_t& out) {
    return [&out](JsonIn& j) { out = static_cast<std::uint32_t>(j.unsigned_int(kU32, "u32")); };
  };
  auto u64 = [](std::uint64_t& out) { return [&out](JsonIn& j) { out = j.unsigned_int(kU64, "u64"); }; };
  auto text = [](std::string& out) { return [&out](JsonIn& j) { out = j.string(); }; };
  auto user = u64(s.user_id);
  auto egg = u64(s.egg_id);
  auto memory = u64(s.memory_mb);
  auto disk = u64(s.disk_mb);
  auto cpu = u64(s.cpu_pct);
  auto io = u64(s.io);
  auto allocation = u64(s.allocation_id);
  auto databases = u32(s.databases);
  auto allocations = u32(s.allocations);
  auto backups = u32(s.backups);
  auto name = text(s.name);
  auto description = text(s.description);
  auto image = text(s.docker_image);
  auto startup = text(s.startup);
  auto environment = [&s](JsonIn& j) {
    read_map(j, [&](std::string key) { s.environment[std::move(key)] = j.string(); });
  };
  auto swap = [&s](JsonIn& j) { s.swap_mb = j.signed_int("i64"); };
  auto extra = [&s](JsonIn& j) {
    read_seq(j, [&] { s.extra_allocations.push_back(j.unsigned_int(kU64, "u64")); });
  };
  auto start = [&s](JsonIn& j) { s.start_on_completion = j.boolean(); };
  // The boolean marks a key as required. An optional key left out keeps the NewServer default,
  // such as io 500 or startOnCompletion true.
  read_struct(in, "NewServer",
              {{"name", true, name},
               {"description", false, description},
               {"userId", true, user},
               {"eggId", true, egg},
               {"dockerImage", true, image},
               {"startup", true, startup},
               {"environment", false, environment},
               {"memoryMb", true, memory},
               {"swapMb", false, swap},
               {"diskMb", true, disk},
               {"cpuPct", true, cpu},
               {"io", false, io},
               {"databases", false, databases},
               {"allocations", false, allocations},
               {"backups", false, backups},
               {"allocationId", true, allocation},
               {"extraAllocations", false, extra},
               {"startOnCompletion", false, start}});
  return s;
}

Result<void> check_new_server(const NewServer& s) {
  // The name is measured after trimming, so surrounding spaces neither make a blank name pass nor
  // count toward the 191.
  std::string name = trimmed(s.name);
  if (name.empty()) return fail("Donne un nom au serveur");
  if (char_count(name) > 191) return fail("Nom trop long (191 caractères au plus)");
  if (char_count(s.description) > 1000) return fail("Description trop longue");
  if (s.user_id == 0) return fail("Choisis le propriétaire du serveur");
  if (s.egg_id == 0) return fail("Choisis un egg");
  std::string image = trimmed(s.docker_image);
  if (image.empty() || has_white_space(image)) return fail("Image Docker invalide");
  if (trimmed(s.startup).empty()) return fail("La commande de démarrage est vide");
  if (s.allocation_id == 0) return fail("Choisis l'adresse principale (allocation libre du nœud)");
  // The primary allocation must not reappear among the extras: allocationId 7 with
  // extraAllocations [7, 8] is refused.
  if (std::find(s.extra_allocations.begin(), s.extra_allocations.end(), s.allocation_id) !=
      s.extra_allocations.end())
    return fail("L'adresse principale est aussi dans les adresses supplémentaires");
  // Only -1 and up pass: -1 means unlimited swap, 0 means none, and -2 is refused.
  if (s.swap_mb < -1) return fail("Swap : -1 (illimité), 0 (désactivé) ou une taille en Mo");
  if (s.io < 10 || s.io > 1000) return fail("Poids E/S entre 10 et 1000");
  // Memory 0 means unlimited and passes, as does 64 and above. Values from 1 to 63 are refused, so
  // 32 fails while 0 and 64 pass.
  if (s.memory_mb >= 1 && s.memory_mb <= 63) return fail("Mémoire : 64 Mo au moins (ou 0 pour illimité)");
  for (const auto& [key, value] : s.environment)
    if (!env_name_ok(key)) return fail(fmt::format("Variable « {} » invalide", key));
  return {};
}

nlohmann::json new_server_body(const NewServer& s) {
  using nlohmann::json;
  // additional is added only when there are extras, so a form without them sends just {"default":
  // id}.
  json allocation{{"default", s.allocation_id}};
  if (!s.extra_allocations.empty()) allocation["additional"] = s.extra_allocations;
  // Started as an empty object so that an empty environment is sent as {} rather than the null a
  // default json holds.
  json environment = json::object();
  for (const auto& [key, value] : s.environment) environment[key] = value;
  // nlohmann::json keeps object keys sorted, so the order written here does not decide the body's
  // order.
  return json{
      {"allocation", std::move(allocation)},
      {"description", trimmed(s.description)},
      {"docker_image", trimmed(s.docker_image)},
      {"egg", s.egg_id},
      {"environment", std::move(environment)},
      {"feature_limits",
       {{"allocations", s.allocations}, {"backups", s.backups}, {"databases", s.databases}}},
      {"limits",
       {{"cpu", s.cpu_pct}, {"disk", s.disk_mb}, {"io", s.io}, {"memory", s.memory_mb}, {"swap", s.swap_mb}}},
      {"name", trimmed(s.name)},
      {"start_on_completion", s.start_on_completion},
      {"startup", trimmed(s.startup)},
      {"user", s.user_id}};
}

Task<Result<std::string>> admin_server_create(const ApiClient& c, const NewServer& s) {
  // Checking first means a refused form never reaches the panel.
  if (auto checked = check_new_server(s); !checked) co_return std::move(checked).take_error();
  http::Request req = json_request("POST", application_url(c, "/servers"), new_server_body(s));
  auto reply = co_await admin_request_json(c, std::move(req));
  if (!reply) co_return std::move(reply).take_error();
  auto created = admin_server_from_reply(*reply);
  // By this point the POST succeeded, so the message says the server exists and asks for a refresh
  // rather than a resend.
  if (!created) co_return fail("Serveur créé, mais réponse du panel inattendue : actualise la liste");
  std::string out;
  admin_server_json(*created, out);
  co_return out;
}

Task<Result<void>> admin_server_suspend(const ApiClient& c, std::uint64_t server_id, bool suspended) {
  std::string path = fmt::format("/servers/{}/{}", server_id, suspended ? "suspend" : "unsuspend");
  // The request carries no body. send_admin's result alone decides success, and the reply's
  // content is dropped.
  http::Request req;
  req.method = "POST";
  req.url = application_url(c, path);
  auto r = co_await send_admin(c, std::move(req));
  if (!r) co_return std::move(r).take_error();
  co_return Result<void>{};
}

}  // namespace vorn
