// get_settings and save_settings: the running copy of the settings, and its replacement by a whole new
// record that is checked, written to settings.json and installed.
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "monitor/monitor.h"
#include "store/data_dir.h"
#include "store/settings.h"

namespace vorn {

namespace {

void get_settings(Invocation inv) {
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) return;
  std::string out;
  settings_json(settings_snapshot(*monitor), out);
  inv.resolve_text(std::move(out));
}

void save_settings(Invocation inv) {
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) return;
  auto settings = arg_record<Settings>(inv, "settings", settings_from_value);
  if (!settings) return;
  auto dir = data_dir();
  if (!dir) return inv.reject(dir.error());
  // The file's lock spans the write and the install, so that the last record written is also the one
  // running when another save (a backup import) happens at the same moment.
  auto lock = lock_data_file(*dir, "settings.json");
  if (auto r = save_settings_file(*dir, *settings); !r) return inv.reject(r.error());
  store_settings(*monitor, std::move(*settings));
  lock.unlock();
  inv.resolve_null();
}

}  // namespace

VORN_COMMAND(get_settings, get_settings);
VORN_COMMAND(save_settings, save_settings);

}  // namespace vorn
