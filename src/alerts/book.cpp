/*
 * Reads, checks, writes and stores the alert book, and keeps the vault's webhook URLs in step with
 * saves. read_rule, read_webhook and read_webhook_input read through JsonIn, with metric and kind
 * read by read_unit_variant. The page's arguments pass through rules_from_value and
 * webhook_inputs_from_value, and the file through load_alert_book. save_alert_book runs
 * validate_alert_book before write_atomic. Around a save, WebhookUrlWrites stores each new URL
 * together with what its entry held, and finish puts them back unless the save succeeded.
 * forget_dropped_webhooks afterwards deletes the URLs of webhooks the new book dropped.
 */
#include "alerts/book.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

#include "store/data_dir.h"
#include "store/vault.h"
#include "util/json_read.h"
#include "util/text.h"
#include "util/url.h"

namespace vorn {

namespace {

constexpr std::string_view kFile = "alerts.json";
constexpr std::size_t kMaxNameChars = 80;
constexpr std::size_t kMaxServers = 1000;
constexpr std::size_t kMaxNames = 100;
constexpr std::size_t kMaxPlayerNameChars = 64;
constexpr std::size_t kHintPathChars = 24;

// The order of both lists must match the enum declarations. The readers cast a list position to
// the enum, and metric_text and webhook_kind_text index the list by the enum's value, so
// reordering either side changes what stored files mean.
const std::initializer_list<std::string_view> kMetrics = {"cpu",     "memory", "disk", "empty",
                                                          "stopped", "join",   "leave"};
const std::initializer_list<std::string_view> kKinds = {"discord", "http"};

// A unit variant: its name as a string, or an object with that name as its only key and null as value.
std::size_t read_unit_variant(JsonIn& in, std::string_view name,
                              std::initializer_list<std::string_view> names) {
  // A string is left to JsonIn::variant; only a map is read here. {"cpu": null} gives 0, while {},
  // {"cpu": 1}, {"cpu": null, "disk": null} and an unknown key are all refused.
  if (in.peek() != JsonIn::Token::Map) return in.variant(name, names);
  in.open_map(fmt::format("enum {}", name));
  bool first = true;
  std::string key;
  if (!in.next_key(first, key)) in.fail(fmt::format("invalid type: map, expected enum {}", name));
  // The key's position in names is the variant's index. Reaching names.size() means no name
  // matched.
  std::size_t index = 0;
  for (auto v : names) {
    if (v == key) break;
    ++index;
  }
  if (index == names.size()) {
    std::string list;
    // Lists every name as `cpu`, `memory`, and so on, for the error text.
    for (auto v : names) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", v);
    in.fail(fmt::format("unknown variant `{}`, expected one of {}", key, list));
  }
  in.colon();
  if (!in.take_null()) in.invalid_type("unit variant");
  // A second key would make the map name more than one variant, so it is refused.
  if (in.next_key(first, key)) in.fail(fmt::format("invalid type: map, expected enum {}", name));
  return index;
}

std::uint32_t read_u32(JsonIn& in) {
  return static_cast<std::uint32_t>(in.unsigned_int(0xFFFFFFFFull, "u32"));
}

std::string quoted(std::string_view name, std::string_view rest) {
  return fmt::format("« {} » : {}", trim_white_space(name), rest);
}

// Counts the trimmed name, so "  " is refused as empty, and 80 characters with surrounding spaces
// still fit.
bool name_fits(std::string_view name) {
  std::size_t n = char_count(trim_white_space(name));
  return n >= 1 && n <= kMaxNameChars;
}

Result<void> check_rule_server(std::string_view entry) {
  auto slash = entry.find('/');
  if (slash == std::string_view::npos) return fail("Serveur de règle invalide");
  if (auto r = check_id(entry.substr(0, slash)); !r) return r;
  std::string_view rest = entry.substr(slash + 1);
  if (rest == "*") return {};
  return check_id(rest);
}

nlohmann::ordered_json rule_object(const Rule& r) {
  // ordered_json keeps insertion order, so the file lists the members in Rule's declared order.
  nlohmann::ordered_json o;
  o["id"] = r.id;
  o["name"] = r.name;
  o["enabled"] = r.enabled;
  o["metric"] = metric_text(r.metric);
  o["threshold"] = r.threshold;
  o["for_mins"] = r.for_mins;
  o["cooldown_mins"] = r.cooldown_mins;
  o["all_servers"] = r.all_servers;
  o["servers"] = r.servers;
  o["desktop"] = r.desktop;
  o["webhooks"] = r.webhooks;
  o["notify_resolved"] = r.notify_resolved;
  o["names"] = r.names;
  return o;
}

nlohmann::ordered_json webhook_object(const Webhook& w) {
  nlohmann::ordered_json o;
  o["id"] = w.id;
  o["name"] = w.name;
  o["kind"] = webhook_kind_text(w.kind);
  o["hint"] = w.hint;
  return o;
}

template <class T, class F>
nlohmann::ordered_json array_of(const std::vector<T>& items, F&& object) {
  auto a = nlohmann::ordered_json::array();
  for (auto& item : items) a.push_back(object(item));
  return a;
}

void member_prefix(std::string& out, std::string_view key) {
  // No comma goes after an opening brace or into an empty string. With out "{", the first call
  // yields {"rules": and the next appends ,"webhooks":.
  if (!out.empty() && out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

std::string_view metric_text(Metric m) {
  // Indexes the list by the enum's value, so Metric::Disk (2) gives "disk".
  return kMetrics.begin()[static_cast<int>(m)];
}
std::string_view webhook_kind_text(WebhookKind k) {
  return kKinds.begin()[static_cast<int>(k)];
}
bool metric_has_threshold(Metric m) {
  return m == Metric::Cpu || m == Metric::Memory || m == Metric::Disk;
}

Rule read_rule(JsonIn& in) {
  Rule r;
  read_struct(in, "Rule",
              {{"id", true, [&](JsonIn& j) { r.id = j.string(); }},
               {"name", true, [&](JsonIn& j) { r.name = j.string(); }},
               {"enabled", false, [&](JsonIn& j) { r.enabled = j.boolean(); }},
               {"metric", true,
                [&](JsonIn& j) { r.metric = static_cast<Metric>(read_unit_variant(j, "Metric", kMetrics)); }},
               {"threshold", false, [&](JsonIn& j) { r.threshold = j.real("f64"); }},
               {"for_mins", false, [&](JsonIn& j) { r.for_mins = read_u32(j); }},
               {"cooldown_mins", false, [&](JsonIn& j) { r.cooldown_mins = read_u32(j); }},
               {"all_servers", false, [&](JsonIn& j) { r.all_servers = j.boolean(); }},
               {"servers", false, [&](JsonIn& j) { r.servers = read_strings(j); }},
               {"desktop", false, [&](JsonIn& j) { r.desktop = j.boolean(); }},
               {"webhooks", false, [&](JsonIn& j) { r.webhooks = read_strings(j); }},
               {"notify_resolved", false, [&](JsonIn& j) { r.notify_resolved = j.boolean(); }},
               {"names", false, [&](JsonIn& j) { r.names = read_strings(j); }}});
  return r;
}

Webhook read_webhook(JsonIn& in) {
  Webhook w;
  read_struct(
      in, "Webhook",
      {{"id", true, [&](JsonIn& j) { w.id = j.string(); }},
       {"name", true, [&](JsonIn& j) { w.name = j.string(); }},
       {"kind", true,
        [&](JsonIn& j) { w.kind = static_cast<WebhookKind>(read_unit_variant(j, "WebhookKind", kKinds)); }},
       {"hint", false, [&](JsonIn& j) { w.hint = j.string(); }}});
  return w;
}

WebhookInput read_webhook_input(JsonIn& in) {
  WebhookInput w;
  read_struct(
      in, "WebhookInput",
      {{"id", true, [&](JsonIn& j) { w.id = j.string(); }},
       {"name", true, [&](JsonIn& j) { w.name = j.string(); }},
       {"kind", true,
        [&](JsonIn& j) { w.kind = static_cast<WebhookKind>(read_unit_variant(j, "WebhookKind", kKinds)); }},
       {"url", false, [&](JsonIn& j) { w.url = j.opt_string(); }}});
  return w;
}

AlertBook read_alert_book(JsonIn& in) {
  AlertBook b;
  read_struct(in, "AlertBook",
              {{"rules", false,
                [&](JsonIn& j) {
                  b.rules.clear();
                  read_seq(j, [&] { b.rules.push_back(read_rule(j)); });
                }},
               {"webhooks", false, [&](JsonIn& j) {
                  b.webhooks.clear();
                  read_seq(j, [&] { b.webhooks.push_back(read_webhook(j)); });
                }}});
  return b;
}

Result<std::vector<Rule>> rules_from_value(const nlohmann::json& value) {
  return read_value_as<std::vector<Rule>>(value, [](JsonIn& in) {
    std::vector<Rule> rules;
    read_seq(in, [&] { rules.push_back(read_rule(in)); });
    return rules;
  });
}

Result<std::vector<WebhookInput>> webhook_inputs_from_value(const nlohmann::json& value) {
  return read_value_as<std::vector<WebhookInput>>(value, [](JsonIn& in) {
    std::vector<WebhookInput> inputs;
    read_seq(in, [&] { inputs.push_back(read_webhook_input(in)); });
    return inputs;
  });
}

Result<AlertBook> load_alert_book(const std::filesystem::path& dir) {
  auto text = read_data_file(dir, kFile);
  if (!text) return std::move(text).take_error();
  // The outer result of read_data_file carries a read failure, and its inner optional marks a file
  // that does not exist.
  if (!*text) return AlertBook{};
  auto book = read_text_as<AlertBook>(**text, read_alert_book);
  if (!book) return fail("alerts.json illisible : " + book.error());
  return book;
}

bool check_player_names(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& n) {
    // Blank means empty after trimming, but the length is counted on the untrimmed name, so a
    // 64-character name padded with one space fails.
    return trim_white_space(n).empty() || char_count(n) > kMaxPlayerNameChars;
  });
}

Result<void> validate_alert_book(const AlertBook& book) {
  if (book.rules.size() > kMaxRules) return fail(fmt::format("Trop de règles (max {})", kMaxRules));
  if (book.webhooks.size() > kMaxWebhooks)
    return fail(fmt::format("Trop de webhooks (max {})", kMaxWebhooks));
  // Webhooks are checked first so that each rule's webhook ids can be looked up in webhook_ids.
  // The views point into book and stay valid while book does.
  std::unordered_set<std::string_view> webhook_ids;
  for (auto& w : book.webhooks) {
    if (auto r = check_id(w.id); !r) return r;
    if (!name_fits(w.name))
      return fail(fmt::format("Le nom {} doit faire 1 à {} caractères", "d'un webhook", kMaxNameChars));
    if (!webhook_ids.insert(w.id).second) return fail("Webhook en double");
  }
  std::unordered_set<std::string_view> rule_ids;
  for (auto& r : book.rules) {
    if (auto c = check_id(r.id); !c) return c;
    if (!name_fits(r.name))
      return fail(fmt::format("Le nom {} doit faire 1 à {} caractères", "d'une règle", kMaxNameChars));
    if (!rule_ids.insert(r.id).second) return fail("Règle en double");
    // Only cpu, memory and disk rules check their threshold, which must lie above 0 and at most
    // 1000: 85 passes, while 0 and 1200 are refused.
    if (metric_has_threshold(r.metric) && !(r.threshold > 0 && r.threshold <= 1000))
      return fail(quoted(r.name, "le seuil doit être compris entre 1 et 1000 %"));
    // 1440 minutes is a day and 10080 is a week, so for_mins 1441 or cooldown_mins 10081 is
    // refused.
    if (r.for_mins > 1440 || r.cooldown_mins > 10080) return fail(quoted(r.name, "durée hors limites"));
    if (r.servers.size() > kMaxServers) return fail("Trop de serveurs dans une règle");
    for (auto& s : r.servers)
      if (auto c = check_rule_server(s); !c) return c;
    // A rule with all_servers may keep an empty list; any other rule needs at least one entry.
    if (!r.all_servers && r.servers.empty()) return fail(quoted(r.name, "choisis au moins un serveur"));
    if (r.names.size() > kMaxNames || check_player_names(r.names))
      return fail(quoted(r.name, fmt::format("liste de joueurs invalide (max {}, {} caractères chacun)",
                                             kMaxNames, kMaxPlayerNameChars)));
    for (auto& id : r.webhooks)
      if (!webhook_ids.count(id)) return fail(quoted(r.name, "webhook inconnu"));
  }
  return {};
}

std::string alert_book_file_text(const AlertBook& book) {
  nlohmann::ordered_json o;
  o["rules"] = array_of(book.rules, rule_object);
  o["webhooks"] = array_of(book.webhooks, webhook_object);
  // Two-space indentation gives the pretty file form; write_rules and write_webhooks use the
  // compact dump() instead.
  return o.dump(2);
}

Result<void> save_alert_book(const std::filesystem::path& dir, const AlertBook& book) {
  // Validation comes first, so an invalid book never replaces alerts.json.
  if (auto r = validate_alert_book(book); !r) return r;
  return write_atomic(dir, kFile, alert_book_file_text(book));
}

void forget_dropped_webhooks(const AlertBook& old, const AlertBook& replacement) {
  std::unordered_set<std::string> kept;
  for (auto& w : replacement.webhooks) kept.insert(w.id);
  // Ids still present in replacement are kept. Each other old id has its vault entry deleted,
  // whatever the deletion answers.
  for (auto& w : old.webhooks)
    if (!kept.count(w.id)) delete_key(w.id, KeyKind::Webhook);
}

WebhookUrlWrites::~WebhookUrlWrites() {
  (void)put_back();
}

Result<void> WebhookUrlWrites::put_back() {
  Result<void> first;
  // Undoing the newest write first restores the oldest value last. If A held X and then took Y and
  // later Z, the entries record X and Y; putting back Y and then X leaves A holding X.
  for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
    // An entry with no previous value was created by this record: removing it removes only its own write.
    auto r = it->previous ? store_key(it->id, KeyKind::Webhook, *it->previous)
                          : remove_key(it->id, KeyKind::Webhook);
    // Keeps the first failure but still goes on restoring the remaining entries.
    if (!r && first) first = std::move(r);
  }
  // Cleared so that a later destructor call has nothing left to undo.
  written_.clear();
  return first;
}

Result<void> WebhookUrlWrites::store(const std::string& id, const std::string& url) {
  // Only a vault that answers "no entry" proves there was none; one that cannot be read now holds what
  // would be lost if this write had to be undone.
  auto previous = read_key_if_any(id, KeyKind::Webhook);
  if (!previous) return std::move(previous).take_error();
  // The write is recorded only after it succeeds, so put_back never undoes a write that did not
  // happen.
  if (auto r = store_key(id, KeyKind::Webhook, url); !r) return r;
  written_.push_back({id, std::move(*previous)});
  return {};
}

Result<void> WebhookUrlWrites::finish(Result<void> saved) {
  if (saved) {
    // Forgetting the writes on success keeps the destructor from undoing them.
    written_.clear();
    return saved;
  }
  if (auto r = put_back(); !r) return r;
  return saved;
}

void write_rules(std::string& out, const std::vector<Rule>& rules) {
  member_prefix(out, "rules");
  out += array_of(rules, rule_object).dump();
}

void write_webhooks(std::string& out, const std::vector<Webhook>& webhooks) {
  member_prefix(out, "webhooks");
  out += array_of(webhooks, webhook_object).dump();
}

std::string webhook_hint(const WebUrl& url) {
  // For example, host h.example with path /api/webhooks/123456789012345 (29 characters) gives
  // h.example/api/webhooks/1234567890…, since only 24 path characters are kept.
  std::string hint = url.host;
  // The path is ASCII once serialised, so its characters are its bytes.
  hint += url.path.substr(0, kHintPathChars);
  if (url.path.size() > kHintPathChars || url.query) hint += "…";
  return hint;
}

}  // namespace vorn
