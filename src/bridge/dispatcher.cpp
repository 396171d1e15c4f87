/*
 * Holds the fixed table of page commands with their kinds, plus a registry of bodies stored at the
 * same table positions. register_command checks each name and kind and aborts on any mismatch or
 * second registration. dispatch_command finds the position and sends the call on. Inline and
 * direct bodies are posted to one strand over the blocking pool, and task bodies start as
 * coroutines on runtime(). handle_call answers a name with no registered body with "Command … not
 * found".
 */
#include "bridge/dispatcher.h"

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

#include "util/runtime.h"

namespace vorn {

namespace {

// Single-letter aliases keep the table entries short.
constexpr auto I = CommandKind::Inline;
constexpr auto D = CommandKind::Direct;
constexpr auto T = CommandKind::Task;

// The count 91 is also the size of both arrays in Bodies, and a body is stored at its command's
// table position. Adding a command changes all three.
constexpr std::array<CommandSpec, 91> kTable{{
    // inline
    {"app_info", I},
    {"list_panels", I},
    {"remove_admin_key", I},
    {"save_layout", I},
    {"test_notification", I},
    {"automations_get", I},
    // direct
    {"remove_panel", D},
    {"get_settings", D},
    {"save_settings", D},
    {"get_layout", D},
    {"get_shortcuts", D},
    {"save_shortcuts", D},
    {"recent_events", D},
    {"player_history", D},
    {"console_send", D},
    {"console_disconnect", D},
    {"files_cancel", D},
    {"alerts_get", D},
    {"alerts_save", D},
    {"automations_save", D},
    {"automation_run", D},
    {"automation_stop", D},
    {"set_local_offset", D},
    // task
    {"update_check", T},
    {"update_install", T},
    {"add_panel", T},
    {"set_admin_key", T},
    {"overview", T},
    {"list_servers", T},
    {"power_action", T},
    {"query_players", T},
    {"console_connect", T},
    {"console_window", T},
    {"account_username", T},
    {"allocations_add", T},
    {"allocations_delete", T},
    {"allocations_list", T},
    {"allocations_notes", T},
    {"allocations_primary", T},
    {"backups_create", T},
    {"backups_delete", T},
    {"backups_download", T},
    {"backups_list", T},
    {"backups_restore", T},
    {"backups_toggle_lock", T},
    {"databases_create", T},
    {"databases_delete", T},
    {"databases_list", T},
    {"databases_rotate", T},
    {"permission_groups", T},
    {"schedules_delete", T},
    {"schedules_list", T},
    {"schedules_run", T},
    {"schedules_save", T},
    {"server_activity", T},
    {"server_details", T},
    {"server_reinstall", T},
    {"server_rename", T},
    {"startup_get", T},
    {"startup_set_image", T},
    {"startup_set_variable", T},
    {"subusers_delete", T},
    {"subusers_list", T},
    {"subusers_save", T},
    {"tasks_delete", T},
    {"tasks_save", T},
    {"files_chmod", T},
    {"files_compress", T},
    {"files_decompress", T},
    {"files_delete", T},
    {"files_download", T},
    {"files_list", T},
    {"files_mkdir", T},
    {"files_move", T},
    {"files_pull", T},
    {"files_read", T},
    {"files_rename", T},
    {"files_upload", T},
    {"files_upload_bytes", T},
    {"files_write", T},
    {"files_walk_local", T},
    {"webhook_test", T},
    {"admin_allocation_delete", T},
    {"admin_allocations", T},
    {"admin_allocations_create", T},
    {"admin_eggs", T},
    {"admin_overview", T},
    {"admin_server_create", T},
    {"admin_server_suspend", T},
    {"export_backup", T},
    {"import_backup", T},
}};

// These are the shortest and longest names in the table: "app_info" has 8 characters and
// "admin_allocations_create" has 24. A new name outside this range would never be found.
constexpr std::size_t kMinLen = 8, kMaxLen = 24;

struct Bodies {
  std::array<SyncBody, 91> sync{};
  std::array<TaskBody, 91> task{};
};

Bodies& bodies() {
  // A function-local static is built on first use, so it is ready even when registration runs
  // during another file's static initialization.
  static Bodies b;
  return b;
}

// Index of the command named exactly `name`, or -1. Names are grouped by length so that a name of a length
// no command has is refused without any comparison.
int index_of(std::string_view name) {
  // Inside the range the search is a linear scan, and each entry's length is compared before its
  // bytes.
  if (name.size() < kMinLen || name.size() > kMaxLen) return -1;
  for (std::size_t i = 0; i < kTable.size(); ++i)
    if (kTable[i].name.size() == name.size() && kTable[i].name == name) return static_cast<int>(i);
  return -1;
}

// A registration error is a programming error, so it stops the program instead of returning.
[[noreturn]] void bad_registration(std::string_view name, const char* why) {
  std::fprintf(stderr, "command %.*s: %s\n", static_cast<int>(name.size()), name.data(), why);
  std::abort();
}

}  // namespace

const std::array<CommandSpec, 91>& command_table() {
  return kTable;
}

// This overload takes inline and direct commands only. It returns true whenever it returns at all,
// because every failure aborts.
bool register_command(std::string_view name, SyncBody body) {
  int i = index_of(name);
  if (i < 0) bad_registration(name, "not a page command");
  if (kTable[i].kind == CommandKind::Task) bad_registration(name, "is a task command");
  if (bodies().sync[i]) bad_registration(name, "registered twice");
  bodies().sync[i] = body;
  return true;
}

// The task overload refuses any command whose table kind is not Task.
bool register_command(std::string_view name, TaskBody body) {
  int i = index_of(name);
  if (i < 0) bad_registration(name, "not a page command");
  if (kTable[i].kind != CommandKind::Task) bad_registration(name, "is not a task command");
  if (bodies().task[i]) bad_registration(name, "registered twice");
  bodies().task[i] = body;
  return true;
}

const CommandSpec* find_command(std::string_view name) {
  int i = index_of(name);
  // A command in the table with no registered body is treated as unknown.
  if (i < 0 || (!bodies().sync[i] && !bodies().task[i])) return nullptr;
  return &kTable[i];
}

void spawn_command_task(Invocation inv, TaskBody body) {
  auto& io = runtime();
  boost::asio::co_spawn(io, body(std::move(inv)), [](std::exception_ptr e) {
    // The invocation, owned by the coroutine frame, has answered by now (its destructor answers a body
    // that ended without doing so); only say what went wrong.
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "commande interrompue : %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "commande interrompue\n");
    }
  });
}

namespace {

// Inline and direct commands run one at a time, in the order they were called, off the calling thread:
// they wait on the key vault and on fsync, and the caller is the window's event loop.
boost::asio::strand<boost::asio::thread_pool::executor_type>& sync_strand() {
  static auto strand = boost::asio::make_strand(blocking_pool().get_executor());
  return strand;
}

// Catching here logs a body's std::exception instead of letting it leave the strand's handler.
void run_sync(SyncBody body, Invocation call) {
  try {
    body(std::move(call));
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "commande interrompue : %s\n", ex.what());
  }
}

}  // namespace

bool dispatch_command(Invocation&& inv) {
  int i = index_of(inv.name());
  if (i < 0) return false;
  // Registration allows only one kind of body per command, so checking sync first decides nothing
  // between the two.
  if (auto s = bodies().sync[i]) {
    // The lambda owns the invocation and must be mutable to move it into the body.
    boost::asio::post(sync_strand(), [s, call = std::move(inv)]() mutable { run_sync(s, std::move(call)); });
    return true;
  }
  if (auto t = bodies().task[i]) {
    spawn_command_task(std::move(inv), t);
    return true;
  }
  return false;
}

void handle_call(Invocation inv) {
  if (dispatch_command(std::move(inv))) return;
  // dispatch_command returns false only before it moves anything, so inv is still whole here.
  inv.reject(fmt::format("Command {} not found", inv.name()));  // NOLINT(bugprone-use-after-move): not moved
}

}  // namespace vorn
