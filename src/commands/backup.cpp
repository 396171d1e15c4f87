// export_backup and import_backup: the settings backup. Arguments and the path rule are checked here; the
// store, vault and cryptographic work runs on the blocking pool, the user's file is looked at, read and
// written on the user-files threads; after an import the running state is reloaded from the files as they
// now stand.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>

#include "alerts/book.h"
#include "alerts/state.h"
#include "app/tray.h"
#include "automations/automation.h"
#include "automations/runner.h"
#include "backup/backup.h"
#include "backup/format.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "monitor/monitor.h"
#include "store/data_dir.h"
#include "store/settings.h"
#include "util/runtime.h"
#include "util/user_files.h"

namespace vorn {

namespace {

// The page's passphrase moved into bytes that are wiped when they go; the argument's copy is wiped too.
std::optional<SecretBytes> arg_passphrase(Invocation& inv) {
  auto text = arg_string(inv, "passphrase");
  if (!text) return std::nullopt;
  SecretBytes out(*text);
  wipe_string(*text);
  return out;
}

boost::asio::awaitable<std::optional<Result<SealedBackup>>> seal_on_pool(std::filesystem::path dir,
                                                                         SecretBytes passphrase) {
  co_return seal_configuration(dir, passphrase.view());
}

// What the files hold after a successful import, read on the pool too; a part that cannot be read stays
// empty and the running state keeps its own.
struct Imported {
  Result<ImportCounts> counts;
  std::optional<Settings> settings;
  std::optional<AlertBook> alerts;
  std::optional<std::vector<Automation>> automations;
};

boost::asio::awaitable<std::optional<Imported>> import_on_pool(std::string text, SecretBytes passphrase,
                                                               std::filesystem::path dir) {
  Imported out{import_backup_text(text, passphrase.view(), dir), {}, {}, {}};
  if (out.counts) {
    if (auto s = load_settings(dir)) out.settings = std::move(*s);
    if (auto b = load_alert_book(dir)) out.alerts = std::move(*b);
    if (auto l = load_automations(dir)) out.automations = std::move(*l);
  }
  co_return out;
}

// Runs a job on the blocking pool and waits for it; a job that throws is answered here and gives nullopt.
template <class T>
Task<std::optional<T>> on_pool(Invocation& inv, boost::asio::awaitable<std::optional<T>> job) {
  try {
    co_return co_await boost::asio::co_spawn(blocking_pool(), std::move(job), boost::asio::use_awaitable);
  } catch (const std::exception& e) {
    inv.reject(std::string("La tâche de sauvegarde a échoué : ") + e.what());
  }
  co_return std::nullopt;
}

// The same for work on the user's own file, on the user-files threads: a file on a network mount whose
// server is gone then holds up only its own thread, never the pool's.
template <class F>
Task<std::optional<std::invoke_result_t<F&>>> on_user_file(Invocation& inv, F f) {
  try {
    co_return co_await on_user_files(std::move(f));
  } catch (const std::exception& e) {
    inv.reject(std::string("La tâche de sauvegarde a échoué : ") + e.what());
  }
  co_return std::nullopt;
}

Task<void> export_backup(Invocation inv) {
  auto path = arg_string(inv, "path");
  if (!path) co_return;
  auto passphrase = arg_passphrase(inv);
  if (!passphrase) co_return;
  auto dir = data_dir();
  if (!dir) co_return inv.reject(dir.error());
  // Each job is named before it is awaited: GCC 12 destroys a temporary of a co_await expression twice.
  auto check = on_user_file(inv, [p = *path] { return check_backup_path(p, true); });
  auto target = co_await std::move(check);
  if (!target) co_return;
  if (!*target) co_return inv.reject(target->error());
  auto sealed = co_await on_pool(inv, seal_on_pool(*dir, std::move(*passphrase)));
  if (!sealed) co_return;
  if (!*sealed) co_return inv.reject(sealed->error());
  auto write = on_user_file(
      inv, [t = **target, text = std::move((**sealed).text)] { return write_backup_file(t, text); });
  auto written = co_await std::move(write);
  if (!written) co_return;
  if (!*written) co_return inv.reject(written->error());
  inv.resolve_text(export_reply((**sealed).counts));
}

Task<void> import_backup(Invocation inv) {
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) co_return;
  auto path = arg_string(inv, "path");
  if (!path) co_return;
  auto passphrase = arg_passphrase(inv);
  if (!passphrase) co_return;
  auto dir = data_dir();
  if (!dir) co_return inv.reject(dir.error());
  auto read = on_user_file(inv, [p = *path]() -> Result<std::string> {
    auto checked = check_backup_path(p, false);
    if (!checked) return std::move(checked).take_error();
    return read_backup_file(*checked);
  });
  auto text = co_await std::move(read);
  if (!text) co_return;
  if (!*text) co_return inv.reject(text->error());
  auto r = co_await on_pool(inv, import_on_pool(std::move(**text), std::move(*passphrase), *dir));
  if (!r) co_return;
  if (!r->counts) co_return inv.reject(r->counts.error());

  // The running state takes what the files now hold, and only after a complete success.
  if (r->settings) store_settings(*monitor, std::move(*r->settings));
  if (r->alerts) install_alert_book(*monitor->alerts, std::move(*r->alerts));
  if (auto runner = inv.app().state<Runner>(); runner && r->automations)
    replace_automations(*runner, std::move(*r->automations));
  refresh_tray(inv.app());
  inv.resolve_text(import_reply(*r->counts));
}

}  // namespace

VORN_COMMAND(export_backup, export_backup);
VORN_COMMAND(import_backup, import_backup);

}  // namespace vorn
