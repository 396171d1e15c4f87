/*
 * Gathers what rule evaluation needs for one panel, judges the rules under rule_states_mu, then
 * turns each notice into a logged event, possibly automations, a desktop notice and webhook
 * deliveries. Both evaluate_panel_alerts and player_change_alerts work from a copied snapshot of
 * the alert book and hand their notices to dispatch_alerts. The monitor's rule_states are shared
 * by both paths. Webhook deliveries run as detached coroutines on the runtime, each owning shared
 * pointers to the alert state and clock.
 */
#include "monitor/alerts.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <unordered_set>

#include "alerts/webhook.h"
#include "monitor/events.h"
#include "monitor/tray_snapshot.h"
#include "store/data_dir.h"
#include "store/layout.h"
#include "util/runtime.h"
#include "util/text.h"

namespace vorn {

namespace {

// With no data directory or no stored layout the set stays empty, so no server counts as hidden.
std::unordered_set<std::string> hidden_servers(std::string_view panel_id) {
  std::unordered_set<std::string> hidden;
  auto dir = data_dir();
  if (!dir) return hidden;
  auto layout = load_layout(*dir, panel_id);
  if (!layout) return hidden;
  hidden.insert(layout->hidden.begin(), layout->hidden.end());
  return hidden;
}

// State and clock are held by shared_ptr so they stay alive while the detached delivery runs; the
// webhook and event are owned by the coroutine.
Task<void> deliver(std::shared_ptr<AlertState> state, std::shared_ptr<Clock> clock, Webhook webhook,
                   WebhookEvent event) {
  // The sender records the outcome and writes the diagnostic line itself.
  (void)co_await send_webhook(*state, *clock, std::move(webhook), std::move(event));
}

}  // namespace

PanelAlerts evaluate_panel_alerts(Monitor& monitor, std::string_view panel_id,
                                  const std::vector<ServerSummary>& servers,
                                  const std::set<std::string>& stopped) {
  // The rules and webhooks are judged from one copy, so the webhooks returned belong to the same
  // book as the rules.
  AlertBook book = alert_book_snapshot(*monitor.alerts);
  PanelAlerts out;
  bool any = std::any_of(book.rules.begin(), book.rules.end(), [](const Rule& r) { return r.enabled; });
  // With no rule in force there is nothing to gather, only the states to forget.
  std::unordered_set<std::string> hidden;
  PlayersCounts counts;
  // Hidden servers and player counts are read only when a rule is enabled. Otherwise the facts
  // keep their defaults, but evaluate_rules still runs.
  if (any) {
    hidden = hidden_servers(panel_id);
    // The watch lock covers only the counting and is released before rule_states_mu is taken, so
    // the two locks are never held together.
    std::lock_guard lk(monitor.watch_entries_mu);
    counts = players_counts(monitor.watch_entries);
  }
  std::vector<ServerFacts> facts;
  facts.reserve(servers.size());
  for (const ServerSummary& s : servers) {
    ServerFacts f;
    // The facts point into `servers`, so they are valid only for this call.
    f.server = &s;
    // A server absent from the counts keeps ServerFacts' default players value.
    if (auto it = counts.find(server_key(panel_id, s.identifier)); it != counts.end()) f.players = it->second;
    f.stopped_now = stopped.count(s.identifier) > 0;
    f.hidden = hidden.count(s.identifier) > 0;
    facts.push_back(f);
  }
  std::uint64_t now = monitor.clock->unix_now();
  {
    std::lock_guard lk(monitor.rule_states_mu);
    out.notices = evaluate_rules(book.rules, panel_id, facts, monitor.rule_states, now);
  }
  out.webhooks = std::move(book.webhooks);
  return out;
}

void dispatch_alerts(Monitor& monitor, std::string_view panel_id, std::string_view panel_name,
                     const std::vector<Webhook>& webhooks, std::vector<AlertNotice> notices) {
  // An empty batch returns before the settings are copied.
  if (notices.empty()) return;
  Settings settings = settings_snapshot(monitor);
  for (AlertNotice& n : notices) {
    WebhookEvent event = alert_webhook_event(n, panel_name);

    Event e;
    e.at = n.at;
    e.panel_id = std::string(panel_id);
    e.panel_name = std::string(panel_name);
    e.identifier = n.identifier;
    e.server_name = n.server_name;
    e.kind = n.resolved ? EventKind::Resolved : EventKind::Alert;
    // For example, a rule named " CPU " with event text "x" gives "CPU · x".
    e.detail = fmt::format("{} · {}", trim_white_space(n.rule.name), event.text);
    log_event(monitor, std::move(e));

    // Automations start only for new alerts, not resolutions, and only when a callback is
    // installed.
    if (!n.resolved && monitor.alerts->start_automations)
      monitor.alerts->start_automations(
          n.rule.id, AlertContext{std::string(panel_id), n.identifier, n.server_name, event.text,
                                  event.discord_text.value_or(event.text)});

    std::string key = server_key(panel_id, n.identifier);
    // Key is panel plus identifier; a desktop notice needs the rule's desktop flag and the key
    // absent from the muted list.
    if (n.rule.desktop &&
        std::find(settings.muted.begin(), settings.muted.end(), key) == settings.muted.end())
      notify(monitor, event.title, fmt::format("{} · {}", event.text, panel_name));

    for (const Webhook& w : webhooks) {
      // A webhook is sent only if the rule lists its id. Ids the rule lists that are not in the
      // book are skipped without notice.
      if (std::find(n.rule.webhooks.begin(), n.rule.webhooks.end(), w.id) == n.rule.webhooks.end()) continue;
      // Each delivery gets its own copies of the webhook and event and is not awaited; deliver
      // records the outcome.
      boost::asio::co_spawn(runtime(), deliver(monitor.alerts, monitor.clock, w, event),
                            boost::asio::detached);
    }
  }
}

void player_change_alerts(Monitor& monitor, const std::vector<ServerPlayerDelta>& changes, std::uint64_t at) {
  if (changes.empty()) return;
  AlertBook book = alert_book_snapshot(*monitor.alerts);
  // Without an enabled join or leave rule there is no need to read the tray or the layouts.
  if (std::none_of(book.rules.begin(), book.rules.end(), [](const Rule& r) {
        return r.enabled && (r.metric == Metric::Join || r.metric == Metric::Leave);
      }))
    return;
  // Panel by panel in the tray's order, as the watch met them.
  for (const TrayPanel& panel : tray_snapshot(monitor)) {
    const std::string& panel_id = panel.panel_id;
    // The layout is read again for each panel in the tray.
    std::unordered_set<std::string> hidden = hidden_servers(panel_id);
    std::vector<AlertNotice> notices;
    for (const ServerPlayerDelta& c : changes) {
      if (c.panel_id != panel_id) continue;
      auto server = std::find_if(panel.servers.begin(), panel.servers.end(),
                                 [&](const ServerSummary& s) { return s.identifier == c.identifier; });
      // Changes for servers absent from the tray's list for this panel are dropped.
      if (server == panel.servers.end()) continue;
      // The lock is held for each change only and released before dispatch_alerts, which takes its
      // own locks.
      std::lock_guard lk(monitor.rule_states_mu);
      auto found =
          player_change_notices(book.rules, panel_id, server->identifier, server->name,
                                !hidden.count(server->identifier), c.change, monitor.rule_states, at);
      for (auto& n : found) notices.push_back(std::move(n));
    }
    // Called for every panel; an empty notice list returns at once.
    dispatch_alerts(monitor, panel_id, panel.panel_name, book.webhooks, std::move(notices));
  }
}

}  // namespace vorn
