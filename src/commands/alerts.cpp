// alerts_get, alerts_save and webhook_test: the alert book as the page sees it, its replacement by a whole
// new book (webhook URLs into the key vault, never into the file), and a test delivery to a saved webhook.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "alerts/book.h"
#include "alerts/state.h"
#include "alerts/webhook.h"
#include "alerts/webhook_url.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "monitor/monitor.h"
#include "store/data_dir.h"
#include "store/vault.h"
#include "util/text.h"

namespace vorn {

namespace {

std::string alerts_reply(const AlertBook& book, const DeliveryStatuses& statuses) {
  std::string out = "{";
  write_rules(out, book.rules);
  write_webhooks(out, book.webhooks);
  out += ",\"status\":{";
  bool first = true;
  for (auto& [id, s] : statuses) {
    if (!first) out += ',';
    first = false;
    nlohmann::ordered_json o;
    o["ok"] = s.ok;
    o["at"] = s.at;
    o["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr);
    out += nlohmann::json(id).dump() + ":" + o.dump();
  }
  return out + "}}";
}

void alerts_get(Invocation inv) {
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) return;
  inv.resolve_text(
      alerts_reply(alert_book_snapshot(*monitor->alerts), delivery_status_snapshot(*monitor->alerts)));
}

void alerts_save(Invocation inv) {
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) return;
  auto rules = arg_record<std::vector<Rule>>(inv, "rules", rules_from_value);
  if (!rules) return;
  auto inputs = arg_record<std::vector<WebhookInput>>(inv, "webhooks", webhook_inputs_from_value);
  if (!inputs) return;
  AlertBook old = alert_book_snapshot(*monitor->alerts);

  AlertBook book;
  std::vector<std::pair<std::string, std::string>> pending;
  for (auto& in : *inputs) {
    std::string name(trim_white_space(in.name));
    auto before = std::find_if(old.webhooks.begin(), old.webhooks.end(),
                               [&](const Webhook& w) { return w.id == in.id; });
    std::string url = in.url ? std::string(trim_white_space(*in.url)) : std::string();
    Webhook w{in.id, name, in.kind, ""};
    if (url.empty()) {
      if (before == old.webhooks.end()) return inv.reject("« " + name + " » : l'URL du webhook est requise");
      if (before->kind != in.kind)
        return inv.reject("« " + name + " » : indique de nouveau l'URL pour changer de type");
      w.hint = before->hint;
    } else {
      auto checked = check_webhook_url(in.kind, url);
      if (!checked) return inv.reject("« " + name + " » : " + checked.error());
      pending.emplace_back(in.id, url);
      w.hint = webhook_hint(*checked);
    }
    book.webhooks.push_back(std::move(w));
  }
  book.rules = std::move(*rules);
  for (auto& r : book.rules) r.name = std::string(trim_white_space(r.name));
  if (auto v = validate_alert_book(book); !v) return inv.reject(v.error());

  // One save of the book at a time, a backup import included: the vault and the file stay in step. The
  // directory is looked up now for the file's lock, but a failure to find it is answered after the vault's
  // writes, as the step that follows them.
  auto dir = data_dir();
  std::unique_lock<std::recursive_mutex> lock;
  if (dir) lock = lock_data_file(*dir, "alerts.json");
  // The vault is put back, when the book cannot be saved, before the failure is answered.
  auto saved = [&]() -> Result<void> {
    WebhookUrlWrites written;
    for (auto& [id, url] : pending)
      if (auto r = written.store(id, url); !r) return written.finish(std::move(r));
    if (!dir) return written.finish(fail(dir.error()));
    return written.finish(save_alert_book(*dir, book));
  }();
  if (!saved) return inv.reject(saved.error());
  forget_dropped_webhooks(old, book);
  install_alert_book(*monitor->alerts, std::move(book));
  lock.unlock();
  inv.resolve_text(
      alerts_reply(alert_book_snapshot(*monitor->alerts), delivery_status_snapshot(*monitor->alerts)));
}

Task<void> webhook_test(Invocation inv) {
  auto monitor = arg_state<Monitor>(inv);
  if (!monitor) co_return;
  auto id = arg_string(inv, "id");
  if (!id) co_return;
  AlertBook book = alert_book_snapshot(*monitor->alerts);
  auto hook =
      std::find_if(book.webhooks.begin(), book.webhooks.end(), [&](const Webhook& w) { return w.id == *id; });
  if (hook == book.webhooks.end()) {
    inv.reject("Webhook inconnu (enregistre d'abord)");
    co_return;
  }
  auto state = monitor->alerts;
  auto clock = monitor->clock;
  Webhook webhook = *hook;
  WebhookEvent event = test_event(clock->unix_now());
  auto r = co_await send_webhook(*state, *clock, std::move(webhook), std::move(event));
  if (!r) {
    inv.reject(r.error());
    co_return;
  }
  inv.resolve_null();
}

}  // namespace

VORN_COMMAND(alerts_get, alerts_get);
VORN_COMMAND(alerts_save, alerts_save);
VORN_COMMAND(webhook_test, webhook_test);

}  // namespace vorn
