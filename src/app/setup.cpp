#include "app/setup.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "alerts/book.h"
#include "alerts/state.h"
#include "app/monitor_effects.h"
#include "app/notifications.h"
#include "app/tray.h"
#include "automations/automation.h"
#include "automations/runner.h"
#include "bridge/app.h"
#include "files/part_file.h"
#include "i18n/english_ui.h"
#include "monitor/alerts.h"
#include "monitor/events.h"
#include "monitor/home_history.h"
#include "monitor/monitor.h"
#include "monitor/players_history.h"
#include "monitor/players_watch.h"
#include "monitor/refresh.h"
#include "store/data_dir.h"
#include "store/settings.h"
#include "util/http.h"
#include "util/runtime.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

// Far more than any run should ever leave: past it the file stays and is not saved over.
constexpr unsigned kMaxSetAside = 100000;

void diagnostic(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Renames `name` to "{name}.bad" (or "{name}.bad.2", ... when that is taken), never over an existing file:
// each one set aside may be all that is left of some data. Gives the new name, or why it stayed.
Result<std::string> set_aside(const fs::path& dir, const std::string& name) {
  const fs::path from = dir / name;
  for (unsigned n = 1; n <= kMaxSetAside; ++n) {
    std::string target = n == 1 ? name + ".bad" : name + ".bad." + std::to_string(n);
    const fs::path to = dir / target;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return target;
    int err = errno;
    if (err == EEXIST) continue;
    if (err != EINVAL && err != ENOSYS) return fail(std::system_category().message(err));
    // A file system without the no-replace rename: a hard link fails just as surely on a taken name.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return target;
    }
    if (errno != EEXIST) return fail(std::system_category().message(errno));
  }
  return fail("trop de fichiers déjà mis de côté");
}

// A data file that could not be read whole would be replaced, without what could not be read, by the next
// save: it goes aside first, and standard error says so. Answers false when it could not be moved; the
// caller then must not save over it.
bool keep_aside(const fs::path& dir, const std::string& name, const std::string& what) {
  auto moved = set_aside(dir, name);
  if (moved) {
    diagnostic(name + " mis de côté sous " + *moved + " : " + what);
    return true;
  }
  diagnostic(name + " gardé tel quel, impossible de le mettre de côté (" + moved.error() + ") : " + what);
  return false;
}

// Acts on what a history load could not take. Answers false when the file stays where a save would replace
// it.
bool keep_what_was_not_read(const fs::path& dir, const std::string& name, const LoadNote& note) {
  if (note.unreadable) return keep_aside(dir, name, "illisible : " + *note.unreadable);
  if (note.skipped)
    return keep_aside(dir, name, std::to_string(note.skipped) + " entrée(s) illisible(s) laissée(s) de côté");
  return true;
}

Settings startup_settings(const std::optional<fs::path>& dir) {
  if (!dir) return Settings{};
  auto loaded = load_settings(*dir);
  if (loaded) return std::move(loaded).value();
  keep_aside(*dir, "settings.json", loaded.error());
  return Settings{};
}

http::Client webhook_client() {
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(10);
  o.user_agent = "Vorn/" VORN_VERSION;
  o.redirects = http::Redirects::None;
  // A delivery reads only the status: no receiver's answer is kept beyond an error's first bytes.
  o.max_body = http::kErrorBodyLimit;
  return http::Client(std::move(o));
}

}  // namespace

void setup(App& app, std::shared_ptr<Clock> clock) {
  std::optional<fs::path> dir;
  if (auto d = data_dir()) dir = std::move(d).value();

  // Writes of an earlier run that was killed mid-way leave their temporary files behind.
  if (dir) remove_stale_temporaries(*dir);
  // So do downloads, beside their destinations: those may be anywhere, slow or gone, so they are looked at
  // on threads of their own (the record of them is read on the blocking pool).
  if (dir) boost::asio::post(blocking_pool(), [d = *dir] { sweep_noted_downloads(d); });

  // 1. Settings: a missing file (or no data directory) gives the defaults.
  Settings settings = startup_settings(dir);

  // 2. The event log: the last 500 readable events of events.json, in file order.
  LoadNote events_note;
  EventLog event_log = load_event_log(dir, &events_note);
  if (dir && !keep_what_was_not_read(*dir, "events.json", events_note)) event_log.path.reset();

  // 3. The alert book; one that cannot be read goes aside, so that the next save cannot replace it by an
  //    empty book.
  AlertBook book;
  if (dir) {
    if (auto loaded = load_alert_book(*dir)) {
      book = std::move(loaded).value();
    } else {
      diagnostic("règles d'alerte illisibles : " + loaded.error());
      keep_aside(*dir, "alerts.json", loaded.error());
    }
  }

  // 4. The players history, whole.
  LoadNote players_note;
  PlayersHistory players = load_players_history(dir, &players_note);
  if (dir && !keep_what_was_not_read(*dir, "player-history.json", players_note)) players.path.reset();

  // 5. The language of the native side's own texts.
  set_english_ui(settings.language == Language::En);

  // 6. The home history: the samples of the last 7,200 seconds, at most the last 240.
  LoadNote home_note;
  std::deque<Sample> home = load_home_history(dir, clock->unix_now(), &home_note);
  // The home history is saved to the data directory itself: keep the directory only when nothing unread
  // would be replaced.
  std::optional<fs::path> home_dir = dir;
  if (dir && !keep_what_was_not_read(*dir, "home-history.json", home_note)) home_dir.reset();

  // 7. The webhook client. Building it cannot fail here, so "webhooks indisponibles : {e}" has no occasion.
  http::Client client = webhook_client();

  // 8. The Monitor, complete before anyone sees it.
  auto monitor = std::make_shared<Monitor>(std::move(settings));
  monitor->clock = std::move(clock);
  monitor->data_directory = std::move(home_dir);
  monitor->effects = shell_monitor_effects(app.weak_from_this());
  monitor->alerts->client.emplace(std::move(client));
  install_alert_book(*monitor->alerts, std::move(book));
  monitor->event_log = std::move(event_log);
  monitor->players_history = std::move(players);
  monitor->home_history = std::move(home);
  app.manage(monitor);

  // 9. The automations, set aside like the alert book when they cannot be read.
  std::vector<Automation> automations;
  if (dir) {
    if (auto loaded = load_automations(*dir)) {
      automations = std::move(loaded).value();
    } else {
      diagnostic("automatisations illisibles : " + loaded.error());
      keep_aside(*dir, "automations.json", loaded.error());
    }
  }

  // 10. The Runner.
  auto runner = std::make_shared<Runner>();
  runner->clock = monitor->clock;
  runner->monitor = monitor;
  runner->automations = std::move(automations);
  std::weak_ptr<App> weak_app = app.weak_from_this();
  runner->effects.status = [weak_app](std::string_view id, const RunStatus& status) {
    auto a = weak_app.lock();
    if (!a) return;
    std::string text;
    write_run_status(status, text);
    a->emit("automation-status", nlohmann::ordered_json::array({id, nlohmann::ordered_json::parse(text)}));
  };
  runner->effects.notify = [weak_app](std::string_view title, std::string_view body) {
    if (auto a = weak_app.lock()) show_notification(*a, title, body);
  };
  std::weak_ptr<Runner> weak_runner = runner;
  monitor->alerts->start_automations = [weak_runner](const std::string& rule_id,
                                                     const AlertContext& context) {
    if (auto r = weak_runner.lock()) start_alert_automations(r, rule_id, context);
  };
  app.manage(runner);

  // 11. The automations tick: its first check 15 seconds from now.
  start_schedule_tick(runner);

  // 12. The tray icon "main"; without it, closing the main window closes it for real.
  if (auto tray = create_tray(app))
    monitor->tray_present.store(true);
  else
    diagnostic("zone de notification indisponible : " + tray.error());

  // 13. The monitor loop; its first pass comes 3 seconds later.
  start_monitor_loop(monitor);

  // 14. The players watch; its first cycle comes 8 seconds later. Each cycle's joins and leaves go to
  //     the join and leave alert rules.
  PlayersWatchHooks watch_hooks;
  std::weak_ptr<Monitor> weak_monitor = monitor;
  watch_hooks.players_changed = [weak_monitor](const std::vector<PlayerChange>& changes, std::uint64_t at) {
    if (auto m = weak_monitor.lock()) player_change_alerts(*m, server_player_deltas(changes), at);
  };
  start_players_watch(monitor, std::move(watch_hooks));
}

}  // namespace vorn
