#include "app/setup.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/app.h"
#include "app/english_ui.h"
#include "monitor/monitor.h"
#include "store/data_dir.h"
#include "store/settings.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

void diagnostic(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Renames `name` to "{name}.bad" (or "{name}.bad.2", ... when that is taken) so that the next save cannot
// replace what could not be read. Gives the new name, or the rename's error.
Result<std::string> set_aside(const fs::path& dir, const std::string& name) {
  std::string target = name + ".bad";
  std::error_code ec;
  for (int n = 2; fs::exists(dir / target, ec) && n < 1000; ++n) target = name + ".bad." + std::to_string(n);
  fs::rename(dir / name, dir / target, ec);
  if (ec) return fail(ec.message());
  return target;
}

// A data file that exists but cannot be read is kept aside, and said so; its content is not lost to the
// next save.
void keep_unreadable(const fs::path& dir, const std::string& name, const std::string& error) {
  auto moved = set_aside(dir, name);
  if (moved)
    diagnostic(name + " mis de côté sous " + *moved + " : " + error);
  else
    diagnostic(name + " illisible et impossible à mettre de côté (" + moved.error() + ") : " + error);
}

Settings startup_settings(const Result<fs::path>& dir) {
  if (!dir) return Settings{};
  auto loaded = load_settings(*dir);
  if (loaded) return std::move(loaded).value();
  keep_unreadable(*dir, "settings.json", loaded.error());
  return Settings{};
}

}  // namespace

void setup(App& app) {
  const Result<fs::path> dir = data_dir();

  // Settings: missing file or no data directory gives the defaults.
  Settings settings = startup_settings(dir);

  // The event log (the last 500 of events.json), the alert book (alerts.json) and the players history
  // (player-history.json) load here, in this order, once their modules exist.

  set_english_ui(settings.language == Language::En);

  // The home history (home-history.json, the last 7,200 seconds, at most 240 samples) loads here, then
  // the webhook client is built (10 s in all, no redirect, "Vorn/1.0.1").

  auto monitor = std::make_shared<Monitor>(std::move(settings));
  app.manage(monitor);

  // Then, as their modules land: the automations (automations.json) and the Runner state, the automations
  // tick, the tray icon (setting tray_present once it exists), the monitor loop and the players watch.
}

}  // namespace vorn
