// The file manager's commands: each reads its arguments, gets the panel's client (before any check of its
// own, except a download's destination), then asks the files domain and answers. The transfers (file and
// backup downloads, uploads) report to the pages and the desktop through the application.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "app/notifications.h"
#include "bridge/app.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "commands/server_command.h"
#include "files/download.h"
#include "files/local_walk.h"
#include "files/operations.h"
#include "files/upload.h"
#include "manage/request.h"
#include "monitor/panel_access.h"
#include "platform/desktop.h"
#include "util/user_files.h"

namespace vorn {
namespace {

using nlohmann::json;

// The argument must be a JSON array of strings. Any other type, or the first element that is not a
// string, fails the whole read. For example, ["a", 3] fails on the 3, and an empty array gives an
// empty vector.
std::optional<std::vector<std::string>> arg_names(Invocation& inv, std::string_view key) {
  return arg_record<std::vector<std::string>>(inv, key,
                                              [](const json& v) -> Result<std::vector<std::string>> {
                                                if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
                                                std::vector<std::string> out;
                                                // The element count is known up front, so the vector
                                                // grows at most once.
                                                out.reserve(v.size());
                                                for (const json& e : v) {
                                                  if (!e.is_string())
                                                    return fail(invalid_type(e, "a string"));
                                                  out.push_back(e.get<std::string>());
                                                }
                                                return out;
                                              });
}

Task<void> files_list_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto dir = arg_string(inv, "dir");
  if (!dir) co_return;
  // The client is looked up only after every argument has been read. This is also the order in the
  // file-operation commands below.
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await files_list(*client, s->identifier, *dir));
}

Task<void> files_read_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto path = arg_string(inv, "path");
  if (!path) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await files_read(*client, s->identifier, *path));
}

Task<void> files_write_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto path = arg_string(inv, "path");
  if (!path) co_return;
  auto content = arg_string(inv, "content");
  if (!content) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // The content can be large, so it is moved into the call rather than copied.
  answer(inv, co_await files_write(*client, s->identifier, *path, std::move(*content)));
}

Task<void> files_rename_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto root = arg_string(inv, "root");
  if (!root) co_return;
  auto from = arg_string(inv, "from");
  if (!from) co_return;
  auto to = arg_string(inv, "to");
  if (!to) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await files_rename(*client, s->identifier, *root, *from, *to));
}

Task<void> files_move_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto root = arg_string(inv, "root");
  if (!root) co_return;
  // The names are relative to root. Moving, deleting, changing modes and compressing take a whole
  // list, while renaming and decompressing take one name.
  auto names = arg_names(inv, "names");
  if (!names) co_return;
  auto dest = arg_string(inv, "dest");
  if (!dest) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await files_move(*client, s->identifier, *root, std::move(*names), *dest));
}

Task<void> files_delete_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto root = arg_string(inv, "root");
  if (!root) co_return;
  auto names = arg_names(inv, "names");
  if (!names) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await files_delete(*client, s->identifier, *root, std::move(*names)));
}

Task<void> files_mkdir_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto root = arg_string(inv, "root");
  if (!root) co_return;
  auto name = arg_string(inv, "name");
  if (!name) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await files_mkdir(*client, s->identifier, *root, *name));
}

Task<void> files_chmod_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto root = arg_string(inv, "root");
  if (!root) co_return;
  auto names = arg_names(inv, "names");
  if (!names) co_return;
  auto mode = arg_string(inv, "mode");
  if (!mode) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await files_chmod(*client, s->identifier, *root, std::move(*names), *mode));
}

Task<void> files_compress_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto root = arg_string(inv, "root");
  if (!root) co_return;
  auto names = arg_names(inv, "names");
  if (!names) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await files_compress(*client, s->identifier, *root, std::move(*names)));
}

Task<void> files_decompress_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto root = arg_string(inv, "root");
  if (!root) co_return;
  auto name = arg_string(inv, "name");
  if (!name) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  answer(inv, co_await files_decompress(*client, s->identifier, *root, *name));
}

Task<void> files_pull_command(Invocation inv) {
  auto s = arg_server(inv);
  if (!s) co_return;
  auto url = arg_string(inv, "url");
  if (!url) co_return;
  auto dir = arg_string(inv, "dir");
  if (!dir) co_return;
  auto filename = arg_string(inv, "filename");
  if (!filename) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // The URL, folder and file name go to the files domain as given. This command checks none of
  // them itself.
  answer(inv, co_await files_pull(*client, s->identifier, *url, *dir, *filename));
}

// ---- transfers ----

// Holds the application weakly: the notice's callback waits in the event loop's queue, which the
// application itself owns.
class AppTransferHost final : public TransferHost {
 public:
  // Only a weak reference is kept, so a transfer that outlives the application never keeps it
  // alive.
  explicit AppTransferHost(const std::shared_ptr<App>& app) : app_(app) {}
  // Progress goes out as an ordered object: id, done, then total. When the total is unknown it is
  // sent as JSON null. For example, id "t1" with 512 bytes done and no total becomes
  // {"id":"t1","done":512,"total":null}.
  void emit_transfer(const std::string& id, std::uint64_t done, std::optional<std::uint64_t> total) override {
    if (auto app = app_.lock())
      app->emit("vorn://transfer", nlohmann::ordered_json{{"id", id},
                                                          {"done", done},
                                                          {"total", total ? nlohmann::ordered_json(*total)
                                                                          : nlohmann::ordered_json()}});
  }
  // The application is checked twice: once before posting, and again when the posted callback runs
  // on the main thread, since it may be gone by then. If it is already gone before posting, f is
  // never called.
  void with_main_focus(std::function<void(std::optional<bool>)> f) override {
    auto app = app_.lock();
    if (!app) return;
    app->post_to_main([weak = app_, f = std::move(f)] {
      auto a = weak.lock();
      if (!a) return;
      Desktop* d = a->desktop();
      std::optional<bool> focused;
      // focused stays empty without a desktop or a main window. f can then tell "unknown" apart
      // from "not focused".
      if (d && d->has_main_window()) focused = d->main_focused();
      f(focused);
    });
  }
  void show_notice(std::string title, std::string body) override {
    // Nothing is shown once the application has gone.
    if (auto app = app_.lock()) show_notification(*app, title, body);
  }

 private:
  std::weak_ptr<App> app_;
};

// Held by a transfer's command from its dispatch to its end.
using Reservation = std::unique_ptr<TransferReservation>;

// An outcome holding an error rejects the call, and otherwise its value resolves it.
void answer(Invocation& inv, const TransferOutcome& r) {
  if (!r) return inv.reject(r.error());
  inv.resolve(*r);
}

// The reservation parameter is never read. It lives in the coroutine frame, keeping the transfer
// id reserved until this command returns on any path.
Task<void> files_download_command(Invocation inv, [[maybe_unused]] Reservation reserved) {
  auto transfers = arg_state<Transfers>(inv);
  if (!transfers) co_return;
  auto transfer_id = arg_string(inv, "transferId");
  if (!transfer_id) co_return;
  auto s = arg_server(inv);
  if (!s) co_return;
  auto path = arg_string(inv, "path");
  if (!path) co_return;
  auto dest = arg_string(inv, "dest");
  if (!dest) co_return;
  // The destination is copied into the lambda because the check runs on the user-files threads
  // while this frame waits. The check happens before the client lookup, so a bad destination is
  // refused without touching the panel.
  auto checked = on_user_files([d = *dest] { return check_download_dest(d); });
  if (auto ok = co_await std::move(checked); !ok) co_return inv.reject(ok.error());
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // The host is shared so the transfer can keep it after this command's locals go away.
  auto host = std::make_shared<AppTransferHost>(inv.app_handle());
  std::string label = download_label(*dest, "fichier");
  // The step that yields the download address is passed to download_transfer, which awaits it. The
  // backup command passes a task that has not been awaited yet in the same way.
  auto step = file_download_url(*client, s->identifier, *path);
  answer(inv, co_await download_transfer(host, transfers, *client, *transfer_id, *dest, std::move(label),
                                         std::move(step)));
}

// The client and both ids are taken by value, so the task can run after the caller's copies are
// gone.
Task<Result<std::string>> backup_download_url(ApiClient c, std::string identifier, std::string uuid) {
  // Both values are joined into the request path, so each must pass the server identifier check
  // before the URL is built. A failure ends the task with that error and sends no request.
  if (auto ok = check_server_identifier(identifier); !ok) co_return std::move(ok).take_error();
  if (auto ok = check_server_identifier(uuid); !ok) co_return std::move(ok).take_error();
  http::Request req;
  req.method = "GET";
  req.url = client_url(c, "/servers/" + identifier + "/backups/" + uuid + "/download");
  auto reply = co_await manage_request_json(c, std::move(req));
  if (!reply) co_return std::move(reply).take_error();
  // The panel's JSON reply is reduced to the signed URL that the download then fetches.
  co_return parse_signed_url(*reply);
}

// This follows the file download step for step, except that a backup uuid replaces the path and
// the label uses "sauvegarde".
Task<void> backups_download_command(Invocation inv, [[maybe_unused]] Reservation reserved) {
  auto transfers = arg_state<Transfers>(inv);
  if (!transfers) co_return;
  auto transfer_id = arg_string(inv, "transferId");
  if (!transfer_id) co_return;
  auto s = arg_server(inv);
  if (!s) co_return;
  auto uuid = arg_string(inv, "uuid");
  if (!uuid) co_return;
  auto dest = arg_string(inv, "dest");
  if (!dest) co_return;
  auto checked = on_user_files([d = *dest] { return check_download_dest(d); });
  if (auto ok = co_await std::move(checked); !ok) co_return inv.reject(ok.error());
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  auto host = std::make_shared<AppTransferHost>(inv.app_handle());
  std::string label = download_label(*dest, "sauvegarde");
  auto step = backup_download_url(*client, s->identifier, *uuid);
  answer(inv, co_await download_transfer(host, transfers, *client, *transfer_id, *dest, std::move(label),
                                         std::move(step)));
}

// The local files are read in two passes. The first measures the total size, and the second opens
// the items. The progress counter is built between them, so it starts with the full total and each
// item can add to it.
Task<void> files_upload_command(Invocation inv, [[maybe_unused]] Reservation reserved) {
  auto transfers = arg_state<Transfers>(inv);
  if (!transfers) co_return;
  auto transfer_id = arg_string(inv, "transferId");
  if (!transfer_id) co_return;
  auto s = arg_server(inv);
  if (!s) co_return;
  auto dir = arg_string(inv, "dir");
  if (!dir) co_return;
  auto paths = arg_names(inv, "paths");
  if (!paths) co_return;
  auto client = co_await client_for_panel(s->panel_id);
  if (!client) co_return inv.reject(client.error());
  // The local files are looked at and opened on the user-files threads.
  auto measure = on_user_files([paths = *paths] { return local_upload_total(paths); });
  auto total = co_await std::move(measure);
  if (!total) co_return inv.reject(total.error());
  auto host = std::make_shared<AppTransferHost>(inv.app_handle());
  auto progress = new_progress(host, *transfer_id, *total);
  auto open = on_user_files(
      [paths = *paths, add = progress_adder(progress)] { return local_upload_items(paths, add); });
  auto items = co_await std::move(open);
  if (!items) co_return inv.reject(items.error());
  // The label comes from the path list as the page sent it.
  answer(inv, co_await upload_files(host, transfers, *client, s->identifier, *dir, std::move(*items),
                                    *transfer_id, upload_label(*paths)));
}

// In the order they are read: panel, server, folder, name, transfer id.
constexpr std::string_view kUploadHeaders[] = {"x-panel", "x-server", "x-dir", "x-name", "x-transfer"};

// The page sends raw bytes with headers, not JSON arguments, so every string comes from the
// headers. In values, index 0 is the panel, 1 the server, 2 the folder, 3 the name and 4 the
// transfer id.
Task<void> files_upload_bytes_command(Invocation inv, [[maybe_unused]] Reservation reserved) {
  auto transfers = arg_state<Transfers>(inv);
  if (!transfers) co_return;
  const RawBody* raw = inv.raw();
  // A call without a raw body is refused before any header is read.
  if (!raw) co_return inv.reject("Contenu binaire attendu");
  std::vector<std::string> values;
  for (std::string_view name : kUploadHeaders) {
    // The first header that cannot be read rejects the call, and the ones after it are not read.
    auto v = read_header(raw->header(name), name);
    if (!v) co_return inv.reject(v.error());
    values.push_back(std::move(*v));
  }
  auto client = co_await client_for_panel(values[0]);
  if (!client) co_return inv.reject(client.error());
  auto host = std::make_shared<AppTransferHost>(inv.app_handle());
  // The bytes are copied into one shared, immutable buffer that outlives the awaits below. The
  // chunk's body and its size for progress both come from it.
  auto bytes = std::make_shared<const std::string>(raw->bytes);
  // The total is the body's size. For a 4096-byte body, progress runs from 0 to 4096.
  auto progress = new_progress(host, values[4], bytes->size());
  std::vector<UploadItem> batch;
  // The batch holds a single item. Its name is also the transfer's label in the call below.
  batch.push_back(chunk_body(values[3], bytes, progress_adder(progress)));
  answer(inv, co_await upload_files(host, transfers, *client, values[1], values[2], std::move(batch),
                                    values[4], values[3]));
}

// Folders dropped from the desktop reach the page as local paths: the walk below them is read here.
Task<void> files_walk_local_command(Invocation inv) {
  auto paths = arg_names(inv, "paths");
  if (!paths) co_return;
  // This command touches no panel, so it needs no server, client or reservation.
  answer(inv, co_await walk_local_task(std::move(*paths)));
}

// The transfer id of the call as its body reads it, when it can be read.
std::optional<std::string> dispatched_transfer_id(const Invocation& inv) {
  // A raw body carries the id in the x-transfer header. An unreadable header gives no id rather
  // than an error.
  if (const RawBody* raw = inv.raw()) {
    auto id = read_header(raw->header("x-transfer"), "x-transfer");
    if (!id) return std::nullopt;
    return std::move(*id);
  }
  const json* args = inv.args();
  // For JSON arguments, only a string "transferId" member counts. Any other shape gives no id, so
  // no reservation is made, and the command's own argument checks reject the call.
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find("transferId");
  if (it == args->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A transfer's id is reserved as its call is dispatched, before its task is posted: a cancel that the page
// sends right after the start is dispatched after it and finds the id, even when it runs before the task
// does. The task holds the reservation until it ends, at once when it refuses the call's arguments.
template <Task<void> (*Body)(Invocation, Reservation)>
Task<void> reserving(Invocation inv) {
  // The reservation stays empty when the application has no Transfers state or the call has no
  // readable id.
  Reservation reserved;
  auto transfers = inv.app().state<Transfers>();
  if (auto id = dispatched_transfer_id(inv); transfers && id)
    reserved = std::make_unique<TransferReservation>(std::move(transfers), *id);
  // reserving holds no co_await or co_return, so it is a plain function. The reservation is
  // therefore made synchronously, at dispatch, and then moved into Body's frame.
  return Body(std::move(inv), std::move(reserved));
}

// Cancelling is synchronous and never reserves. It resolves with whatever cancel_transfer reports
// for the id.
void files_cancel_command(Invocation inv) {
  auto transfers = arg_state<Transfers>(inv);
  if (!transfers) return;
  auto transfer_id = arg_string(inv, "transferId");
  if (!transfer_id) return;
  inv.resolve(cancel_transfer(*transfers, *transfer_id));
}

}  // namespace

// Each transfer command is registered through reserving, so its id is reserved before its task
// starts.
VORN_COMMAND(files_download, reserving<files_download_command>);
VORN_COMMAND(backups_download, reserving<backups_download_command>);
VORN_COMMAND(files_upload, reserving<files_upload_command>);
VORN_COMMAND(files_upload_bytes, reserving<files_upload_bytes_command>);
// Cancel is registered directly, without reserving, so it only looks up ids that other calls
// reserved.
VORN_COMMAND(files_cancel, files_cancel_command);
VORN_COMMAND(files_list, files_list_command);
VORN_COMMAND(files_read, files_read_command);
VORN_COMMAND(files_write, files_write_command);
VORN_COMMAND(files_rename, files_rename_command);
VORN_COMMAND(files_move, files_move_command);
VORN_COMMAND(files_delete, files_delete_command);
VORN_COMMAND(files_mkdir, files_mkdir_command);
VORN_COMMAND(files_chmod, files_chmod_command);
VORN_COMMAND(files_compress, files_compress_command);
VORN_COMMAND(files_decompress, files_decompress_command);
VORN_COMMAND(files_pull, files_pull_command);
VORN_COMMAND(files_walk_local, files_walk_local_command);

}  // namespace vorn
