#pragma once
// The alert book: the user's alert rules and webhook definitions, their file alerts.json, the reading
// rules shared by the file, the page's arguments and a backup, the record writers, and the checks every
// book passes before it is stored. Webhook URLs are never part of a book: they live in the key vault under
// "{webhookId}:webhook"; a book keeps only a short hint of each URL for display.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorn {

class JsonIn;
struct WebUrl;

enum class Metric { Cpu, Memory, Disk, Empty, Stopped, Join, Leave };
enum class WebhookKind { Discord, Http };

std::string_view metric_text(Metric m);
std::string_view webhook_kind_text(WebhookKind k);
// cpu, memory and disk: the metrics compared with a percent threshold.
bool metric_has_threshold(Metric m);

struct Rule {
  std::string id;
  std::string name;
  bool enabled = true;
  Metric metric = Metric::Cpu;
  double threshold = 0;
  std::uint32_t for_mins = 0;
  std::uint32_t cooldown_mins = 15;
  bool all_servers = false;
  std::vector<std::string> servers;  // "{panelId}/{identifier}" or "{panelId}/*"
  bool desktop = true;
  std::vector<std::string> webhooks;  // ids of the book's webhooks
  bool notify_resolved = false;
  std::vector<std::string> names;  // players watched by join and leave rules; empty: everyone

  bool operator==(const Rule&) const = default;
};

struct Webhook {
  std::string id;
  std::string name;
  WebhookKind kind = WebhookKind::Discord;
  std::string hint;

  bool operator==(const Webhook&) const = default;
};

// A webhook as the page sends it: with a new URL, or none to keep the stored one.
struct WebhookInput {
  std::string id;
  std::string name;
  WebhookKind kind = WebhookKind::Discord;
  std::optional<std::string> url;
};

struct AlertBook {
  std::vector<Rule> rules;
  std::vector<Webhook> webhooks;

  bool operator==(const AlertBook&) const = default;
};

inline constexpr std::size_t kMaxRules = 200;
inline constexpr std::size_t kMaxWebhooks = 50;

// Readers by the file's rules: objects (unknown keys skipped, none twice, required ones present) or arrays
// of the values in declared order; texts taken as they are; metric and kind also as {"name": null}.
Rule read_rule(JsonIn& in);
Webhook read_webhook(JsonIn& in);
WebhookInput read_webhook_input(JsonIn& in);
AlertBook read_alert_book(JsonIn& in);

// The page's `rules` and `webhooks` arguments by the same rules; faults are described without position.
Result<std::vector<Rule>> rules_from_value(const nlohmann::json& value);
Result<std::vector<WebhookInput>> webhook_inputs_from_value(const nlohmann::json& value);

// alerts.json of `dir`: an empty book when it does not exist; a read failure's text unchanged; else
// "alerts.json illisible : {}". Not validated.
Result<AlertBook> load_alert_book(const std::filesystem::path& dir);
// validate_alert_book, then alerts.json replaced by the pretty form. The caller holds the file's lock
// (lock_data_file) across its whole load-change-save.
Result<void> save_alert_book(const std::filesystem::path& dir, const AlertBook& book);
// After `replacement` was saved in place of `old`: deletes the vault entries (webhook URLs) of the webhooks
// that the new book no longer holds. Failures are ignored.
void forget_dropped_webhooks(const AlertBook& old, const AlertBook& replacement);

// The webhook URLs that one save of a book stores in the vault before it writes alerts.json, each with what
// its entry held before. Unless the save succeeds, they are put back, so that no URL of a book that was not
// saved stays with a webhook id of the book in use.
class WebhookUrlWrites {
 public:
  WebhookUrlWrites() = default;
  WebhookUrlWrites(const WebhookUrlWrites&) = delete;
  WebhookUrlWrites& operator=(const WebhookUrlWrites&) = delete;
  // Puts back what finish() did not settle (a path that left early); failures are ignored there.
  ~WebhookUrlWrites();
  // Stores the URL of webhook `id`, once its entry's present value is known: a vault that cannot tell it
  // refuses the write with its message, and nothing is written.
  Result<void> store(const std::string& id, const std::string& url);
  // Settles the writes with the outcome of the save they were for: kept on success; otherwise put back
  // and the save's failure answered, or the vault's message when it refuses to put one back (the vault
  // then still holds a URL of the book that was not saved).
  Result<void> finish(Result<void> saved);

 private:
  Result<void> put_back();
  struct Written {
    std::string id;
    std::optional<std::string> previous;
  };
  std::vector<Written> written_;
};
// The first broken rule's message, in the checks' order.
Result<void> validate_alert_book(const AlertBook& book);
// True when at least one name is blank or longer than 64 characters as written.
bool check_player_names(const std::vector<std::string>& names);

// Members "rules" and "webhooks" of an object being written compactly: each appends a comma first unless
// `out` ends with '{'.
void write_rules(std::string& out, const std::vector<Rule>& rules);
void write_webhooks(std::string& out, const std::vector<Webhook>& webhooks);
// The pretty file form.
std::string alert_book_file_text(const AlertBook& book);

// A copy sharing nothing with the rule.
inline Rule clone_rule(const Rule& r) {
  return r;
}

// The display form of an accepted URL: its host, the first 24 characters of its path, and "…" when the
// path was longer or a query follows.
std::string webhook_hint(const WebUrl& url);

}  // namespace vorn
