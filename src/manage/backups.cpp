/*
 * Lists, creates, locks, restores and deletes a server's backups through the panel, and writes
 * backups as the page's JSON. read_backup reads one backup's attributes with the strict JsonIn
 * reader, and backup_json writes it with camelCase keys. backups_list collects every page through
 * fetch_all_pages and then sorts once with sort_backups. Create and lock answers go through
 * backup_reply; restore and delete give only success or the error. Requests that name a backup run
 * check_backup_ids before the uuid goes into a URL.
 */
#include "manage/backups.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "api/request.h"
#include "manage/paging.h"
#include "manage/request.h"
#include "util/text.h"

namespace vorn {

namespace {

// Items asked for per page while walking all pages.
constexpr std::uint32_t kPageSize = 50;
constexpr std::size_t kNameMax = 191;
constexpr std::size_t kIgnoredMax = 20000;

// The reply of a create or a lock switch: one item of a backup.
Result<std::string> backup_reply(const nlohmann::json& v) {
  // Set only when the attributes reader runs.
  std::optional<Backup> b;
  auto r = read_json_value(v, [&](JsonIn& in) {
    read_struct(in, "Item", {{"attributes", true, [&](JsonIn& a) { b = read_backup(a); }}});
  });
  // A read failure or an item without attributes gives kPanelUnexpected instead of a half-read
  // backup.
  if (!r || !b) return fail(kPanelUnexpected);
  std::string out;
  backup_json(*b, out);
  return out;
}

}  // namespace

// Each entry gives a member name, whether it is required and the reader that fills the field;
// absent optional members keep Backup's defaults.
Backup read_backup(JsonIn& in) {
  Backup b;
  read_struct(
      in, "BackupAttrs",
      {{"uuid", true, [&](JsonIn& j) { b.uuid = j.string(); }},
       {"name", false, [&](JsonIn& j) { b.name = j.string(); }},
       {"ignored_files", false, [&](JsonIn& j) { b.ignored_files = read_strings(j); }},
       {"bytes", false,
        [&](JsonIn& j) { b.bytes = j.unsigned_int(std::numeric_limits<std::uint64_t>::max(), "u64"); }},
       {"created_at", false, [&](JsonIn& j) { b.created_at = j.opt_string(); }},
       {"completed_at", false, [&](JsonIn& j) { b.completed_at = j.opt_string(); }},
       {"is_successful", false, [&](JsonIn& j) { b.is_successful = j.boolean(); }},
       {"is_locked", false, [&](JsonIn& j) { b.is_locked = j.boolean(); }}});
  return b;
}

void backup_json(const Backup& b, std::string& out) {
  // Absent timestamps are written as JSON null, not as empty strings.
  auto opt = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json o;
  o["uuid"] = b.uuid;
  o["name"] = b.name;
  o["ignoredFiles"] = b.ignored_files;
  o["bytes"] = b.bytes;
  o["createdAt"] = opt(b.created_at);
  o["completedAt"] = opt(b.completed_at);
  o["isSuccessful"] = b.is_successful;
  o["isLocked"] = b.is_locked;
  out += o.dump();
}

void sort_backups(std::vector<Backup>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Backup& a, const Backup& b) {
    // Three cases: if b is undated, a goes first only when a is dated; if only a is undated, it
    // never goes first; if both are dated, the greater text goes first. Example: "b" before "a",
    // "ab" before "a", and two undated backups keep their order.
    if (!b.created_at) return a.created_at.has_value();
    if (!a.created_at) return false;
    return *a.created_at > *b.created_at;  // byte order: a prefix sorts before the longer text
  });
}

Task<Result<std::string>> backups_list(const ApiClient& c, std::string identifier) {
  auto url = server_url(c, identifier, "/backups");
  if (!url) co_return std::move(url).take_error();
  std::vector<Backup> list;
  auto walked = co_await fetch_all_pages(c, std::move(*url), kPageSize, {},
                                         [&list](JsonIn& in) { list.push_back(read_backup(in)); });
  // If any page fails, the whole list fails and the partial list is discarded.
  if (!walked) co_return std::move(walked).take_error();
  sort_backups(list);
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    backup_json(list[i], out);
  }
  out += ']';
  co_return out;
}

Task<Result<std::string>> backups_create(const ApiClient& c, std::string identifier, std::string name,
                                         std::string ignored, bool locked) {
  auto url = server_url(c, identifier, "/backups");
  if (!url) co_return std::move(url).take_error();
  // The limits hold for the texts as the page sent them, before trimming.
  if (name.size() > kNameMax || ignored.size() > kIgnoredMax) co_return fail(kBackupTooLong);
  std::string_view trimmed_name = trim_white_space(name);
  std::string_view trimmed_ignored = trim_white_space(ignored);
  // is_locked is always sent; name and ignored are sent only when something is left after
  // trimming.
  nlohmann::json body = {{"is_locked", locked}};
  if (!trimmed_name.empty()) body["name"] = std::string(trimmed_name);
  if (!trimmed_ignored.empty()) body["ignored"] = std::string(trimmed_ignored);
  auto reply = co_await manage_request_json(c, json_request("POST", std::move(*url), body));
  if (!reply) co_return std::move(reply).take_error();
  co_return backup_reply(*reply);
}

Task<Result<std::string>> backups_toggle_lock(const ApiClient& c, std::string identifier, std::string uuid) {
  // Both ids are checked before the uuid becomes part of the path.
  if (auto ok = check_backup_ids(identifier, uuid); !ok) co_return std::move(ok).take_error();
  auto url = server_url(c, identifier, "/backups/" + uuid + "/lock");
  if (!url) co_return std::move(url).take_error();
  auto reply = co_await manage_request_json(c, bodiless_request("POST", std::move(*url)));
  if (!reply) co_return std::move(reply).take_error();
  co_return backup_reply(*reply);
}

Result<void> check_backup_ids(std::string_view identifier, std::string_view uuid) {
  // An identifier error is returned first; the uuid is checked only when the identifier passes.
  if (auto ok = check_server_identifier(identifier); !ok) return ok;
  return check_server_identifier(uuid);
}

Task<Result<void>> backups_restore(const ApiClient& c, std::string identifier, std::string uuid,
                                   bool truncate) {
  if (auto ok = check_backup_ids(identifier, uuid); !ok) co_return ok;
  auto url = server_url(c, identifier, "/backups/" + uuid + "/restore");
  if (!url) co_return std::move(url).take_error();
  // `truncate` is passed to the panel exactly as given.
  nlohmann::json body{{"truncate", truncate}};
  co_return co_await manage_request(c, json_request("POST", std::move(*url), body));
}

Task<Result<void>> backups_delete(const ApiClient& c, std::string identifier, std::string uuid) {
  if (auto ok = check_backup_ids(identifier, uuid); !ok) co_return ok;
  auto url = server_url(c, identifier, "/backups/" + uuid);
  if (!url) co_return std::move(url).take_error();
  // A DELETE without a body; only success or the error comes back.
  co_return co_await manage_request(c, bodiless_request("DELETE", std::move(*url)));
}

}  // namespace vorn
