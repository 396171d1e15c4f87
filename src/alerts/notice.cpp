/*
 * Renders an AlertNotice as French text and builds the webhook event around it. alert_text picks
 * its wording from the metric and the resolved flag. alert_webhook_event calls it twice: once on
 * the notice and once on a copy whose server and player names are escaped for Discord, so the two
 * variants differ only in those names.
 */
#include "alerts/notice.h"

#include <fmt/format.h>

#include "util/text.h"

namespace vorn {

namespace {

// For example, 45 gives "45 min", 120 gives "2 h", and 125 gives "2 h 05".
std::string duration(std::uint32_t m) {
  if (m < 60) return fmt::format("{} min", m);
  if (m % 60 == 0) return fmt::format("{} h", m / 60);
  return fmt::format("{} h {:02}", m / 60, m % 60);
}

// Rounds to a whole number, for example 96.6 gives "97".
std::string whole(double v) {
  return fmt::format("{:.0f}", v);
}

// Adds "s" only from 2 upward, so 0 and 1 stay singular.
const char* plural(double v) {
  return v >= 2 ? "s" : "";
}

// Any metric but cpu and memory reads "Disque", so this suits only the three threshold metrics.
const char* label(Metric m) {
  switch (m) {
    case Metric::Cpu:
      return "CPU";
    case Metric::Memory:
      return "Mémoire";
    default:
      return "Disque";
  }
}

}  // namespace

std::string alert_text(const AlertNotice& n) {
  const Rule& r = n.rule;
  std::string suffix;
  // For example, for_mins 5 adds " depuis 5 min" to firing alerts, never to stopped alerts or
  // returns to normal.
  if (r.for_mins != 0 && r.metric != Metric::Stopped && !n.resolved)
    suffix = " depuis " + duration(r.for_mins);
  switch (r.metric) {
    case Metric::Cpu:
    case Metric::Memory:
    case Metric::Disk:
      if (!n.resolved)
        return fmt::format("{} à {} % (seuil {} %){}", label(r.metric), whole(n.value.value_or(0)),
                           whole(r.threshold), suffix);
      if (n.value) return fmt::format("Retour à la normale · {} à {} %", label(r.metric), whole(*n.value));
      return "Retour à la normale";
    case Metric::Empty:
      if (!n.resolved) return "Aucun joueur connecté" + suffix;
      // Without a count (the server stopped) there is nobody to announce.
      if (!n.value) return "Retour à la normale";
      return fmt::format("Des joueurs sont de retour ({} connecté{})", whole(*n.value), plural(*n.value));
    case Metric::Stopped:
      return n.resolved ? "Le serveur tourne de nouveau" : "Arrêt inattendu";
    case Metric::Join:
    case Metric::Leave: {
      bool join = r.metric == Metric::Join;
      // The verb agrees with the count: 1 gives "a rejoint", 2 or more gives "ont rejoint".
      const char* verb =
          n.count < 2 ? (join ? "a rejoint" : "a quitté") : (join ? "ont rejoint" : "ont quitté");
      double online = n.value.value_or(0);
      std::string count = fmt::format("{} connecté{}", whole(online), plural(online));
      // Names are listed when known; otherwise the count is used, as in "3 joueurs ont rejoint (7
      // connectés)".
      if (!n.names.empty()) return fmt::format("{} {} ({})", fmt::join(n.names, ", "), verb, count);
      if (n.count < 2) return fmt::format("Un joueur {} ({})", verb, count);
      return fmt::format("{} joueurs {} ({})", n.count, verb, count);
    }
  }
  return {};
}

WebhookEvent alert_webhook_event(const AlertNotice& n, std::string_view panel_name) {
  WebhookEvent e;
  // The rule name is trimmed once and used in both titles and in the rule reference.
  e.kind = n.resolved ? "alert.resolved" : "alert.triggered";
  std::string rule_name(trim_white_space(n.rule.name));
  auto title = [&](const AlertNotice& of) {
    return fmt::format("{} {} — {}", of.resolved ? "✅" : "🔔", rule_name, of.server_name);
  };
  e.title = title(n);
  e.text = alert_text(n);
  // The server's name comes from the panel and the players' from the game server: on Discord they are text,
  // never markup (a player named "[x](https://…)" must not post a disguised link).
  AlertNotice literal = n;
  literal.server_name = discord_escape(n.server_name);
  for (std::string& name : literal.names) name = discord_escape(name);
  e.discord_title = title(literal);
  e.discord_text = alert_text(literal);
  // The threshold is filled only for metrics that have one; the others leave it null in the body.
  WebhookEvent::RuleRef rule{n.rule.id, rule_name, n.rule.metric, std::nullopt, n.rule.for_mins};
  if (metric_has_threshold(n.rule.metric)) rule.threshold = n.rule.threshold;
  e.rule = std::move(rule);
  e.panel = std::string(panel_name);
  e.server = WebhookEvent::ServerRef{n.identifier, n.server_name};
  e.value = n.value;
  e.at = n.at;
  return e;
}

}  // namespace vorn
