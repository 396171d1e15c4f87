// export_backup and import_backup: the settings backup. Arguments and the path rule are checked here; the
// file, vault and cryptographic work runs on the blocking pool; after an import the running state is
// reloaded from the files as they now stand.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>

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

boost::asio::awaitable<std::optional<Result<ExportCounts>>> export_on_pool(std::filesystem::path dir,
                                                                           SecretBytes passphrase,
                                                                           std::string target) {
  co_return export_bundle(dir, passphrase.view(), target);
}

// What the files hold after a successful import, read on the pool too; a part that cannot be read stays
// empty and the running state keeps its own.
struct Imported {
  Result<ImportCounts> counts;
  std::optional<Settings> settings;
  std::optional<AlertBook> alerts;
  std::optional<std::vector<Automation>> automations;
};

boost::asio::awaitable<std::optional<Imported>> import_on_pool(std::string path, SecretBytes passphrase,
                                                               std::filesystem::path dir) {
  Imported out{import_bundle(path, passphrase.view(), dir), {}, {}, {}};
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

Task<void> export_backup(Invocation inv) {
  auto path = arg_string(inv, "path");
  if (!path) co_return;
  auto passphrase = arg_passphrase(inv);
  if (!passphrase) co_return;
  auto dir = data_dir();
  if (!dir) co_return inv.reject(dir.error());
  auto target = check_backup_path(*path, true);
  if (!target) co_return inv.reject(target.error());
  auto r = co_await on_pool(inv, export_on_pool(*dir, std::move(*passphrase), std::move(*target)));
  if (!r) co_return;
  if (!*r) co_return inv.reject(r->error());
  inv.resolve_text(export_reply(**r));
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
  auto checked = check_backup_path(*path, false);
  if (!checked) co_return inv.reject(checked.error());
  auto r = co_await on_pool(inv, import_on_pool(std::move(*checked), std::move(*passphrase), *dir));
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
