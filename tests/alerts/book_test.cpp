// The alert book: its reading rules, its file, its checks and the webhook URL rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "alerts/book.h"
#include "alerts/state.h"
#include "alerts/webhook_url.h"
#include "support/temp_dir.h"
#include "util/json_read.h"

using namespace vorn;
using nlohmann::json;

namespace {

// Appends s to itself n times, so n of 0 gives an empty string; the tests use it to build ids,
// names and URLs that sit exactly at or one past a length limit.
std::string rep(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Parses text with read_alert_book through read_text_as, giving either the book or the reader's
// message.
Result<AlertBook> read_book(std::string_view text) {
  return read_text_as<AlertBook>(text, read_alert_book);
}

// Builds a rule that passes validation as it stands: threshold 90 lies within the accepted range
// and all_servers stands in for a server list. Its name, "Règle " plus the id, is what validation
// messages quote, as in « Règle r1 ».
Rule rule(std::string id, Metric metric = Metric::Cpu) {
  Rule r;
  r.id = id;
  r.name = "Règle " + id;
  r.metric = metric;
  r.threshold = 90;
  r.all_servers = true;
  return r;
}

// The fourth member is the hint, the shortened URL kept in the book; the URL itself is never part
// of a Webhook here.
Webhook webhook(std::string id) {
  return Webhook{id, "Hook " + id, WebhookKind::Http, "example.com/hook"};
}

// Replaces alerts.json in dir with the bytes of text; the temporary stream is flushed and closed
// at the end of the statement, before any load that follows.
void write(const std::filesystem::path& dir, std::string_view text) {
  std::ofstream(dir / "alerts.json", std::ios::binary) << text;
}

// Returns the whole file as raw bytes, so the saved layout can be compared character by character.
std::string read(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(AlertBookRead, DefaultsAndForms) {
  // An object with no members gives the default book, so both lists may be left out.
  auto empty = read_book("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, AlertBook{});

  // Only id, name and metric are required; every other rule field takes its default, and the
  // checks below pin three of those defaults.
  auto minimal = read_book(R"({"rules":[{"id":"r1","name":"CPU","metric":"cpu"}]})");
  ASSERT_TRUE(minimal) << minimal.error();
  Rule expected;
  expected.id = "r1";
  expected.name = "CPU";
  expected.metric = Metric::Cpu;
  ASSERT_EQ(minimal->rules.size(), 1u);
  EXPECT_EQ(minimal->rules[0], expected);
  EXPECT_TRUE(minimal->rules[0].enabled);
  EXPECT_EQ(minimal->rules[0].cooldown_mins, 15u);
  EXPECT_TRUE(minimal->rules[0].desktop);

  // Positional records, unit variants as objects, unknown keys skipped.
  auto positional = read_book(
      R"({"extra":[1,{"a":2}],"rules":[["r2","Disque",false,{"disk":null},80]],)"
      R"("webhooks":[["w1","Hook",{"http":null}],{"id":"w2","name":"D","kind":"discord","url":"x","z":null}]})");
  // A rule written as an array fills fields in declared order (id, name, enabled, metric,
  // threshold), and the remaining fields keep their defaults. A unit variant may also be written
  // as an object whose single key maps to null, and w2's missing hint reads as empty.
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->rules[0].metric, Metric::Disk);
  EXPECT_FALSE(positional->rules[0].enabled);
  EXPECT_EQ(positional->rules[0].threshold, 80.0);
  EXPECT_EQ(positional->webhooks[0].kind, WebhookKind::Http);
  EXPECT_EQ(positional->webhooks[1].hint, "");
}

TEST(AlertBookRead, Faults) {
  struct Case {
    const char* text;
    // A piece of the expected message, matched with find so that the position text after it can
    // vary.
    const char* fragment;  // part of the reader's description
  } cases[] = {
      {R"({"rules":[{"id":"r","name":"n"}]})", "missing field `metric`"},
      {R"({"rules":[{"id":"r","name":"n","metric":"CPU"}]})", "unknown variant `CPU`"},
      {R"({"rules":[{"id":"r","id":"s","name":"n","metric":"cpu"}]})", "duplicate field `id`"},
      {R"({"rules":[],"rules":[]})", "duplicate field `rules`"},
      {R"({"rules":[{"id":"r","name":"n","metric":{"cpu":1}}]})", "invalid type"},
      {R"({"rules":[{"id":"r","name":"n","metric":{"cpu":null,"disk":null}}]})", "expected enum Metric"},
      {R"({"rules":[{"id":"r","name":"n","metric":"cpu","for_mins":5.0}]})", "invalid type"},
      {R"({"rules":[{"id":"r","name":"n","metric":"cpu","for_mins":-1}]})", "invalid"},
      {R"({"rules":[{"id":"r","name":"n","metric":"cpu","cooldown_mins":4294967296}]})", "invalid"},
      {R"({"rules":[{"id":"r","name":"n","metric":"cpu","threshold":null}]})", "invalid type: null"},
      {R"({"rules":[{"id":"r","name":null,"metric":"cpu"}]})", "invalid type: null"},
      {R"({"webhooks":[{"id":"w","name":"n","kind":"slack"}]})", "unknown variant `slack`"},
      {R"({"rules":[["r","n"]]})", "invalid length"},
      {R"({} {})", "trailing characters"},
      {R"("rules")", "invalid type"},
  };
  // Each text must be refused with a message naming the fault and, through " at line ", where it
  // lies. Among the cases: variant names are case-sensitive, an integer field refuses 5.0 and -1,
  // and 4294967296 is one past the largest 32-bit count, so 4294967295 below is accepted.
  for (auto& c : cases) {
    auto r = read_book(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.fragment), std::string::npos) << c.text << " -> " << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
  // The largest counts are accepted.
  EXPECT_TRUE(read_book(R"({"rules":[{"id":"r","name":"n","metric":"cpu","cooldown_mins":4294967295}]})"));
}

TEST(AlertBookFile, MissingUnreadableAndRoundTrip) {
  test::TempDir dir;
  // A data directory with no alerts.json loads as an empty book rather than an error.
  auto none = load_alert_book(dir.path);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, AlertBook{});

  write(dir.path, R"({"rules":[{"id":"r"}]})");
  auto bad = load_alert_book(dir.path);
  ASSERT_FALSE(bad);
  // rfind from position 0 tests whether the message starts with the prefix; a parse failure is
  // answered as "alerts.json illisible : " followed by the reader's message.
  EXPECT_EQ(bad.error().rfind("alerts.json illisible : missing field `name` at line 1 column", 0), 0u)
      << bad.error();

  write(dir.path, "\xff\xfe");
  auto not_utf8 = load_alert_book(dir.path);
  ASSERT_FALSE(not_utf8);
  // These bytes fail while the file is being read, before any parsing, so that error comes back
  // without the "illisible" prefix.
  EXPECT_EQ(not_utf8.error().find("illisible"), std::string::npos) << "a read error is answered unchanged";

  AlertBook book;
  book.webhooks = {webhook("w1")};
  book.rules = {rule("r1")};
  book.rules[0].webhooks = {"w1"};
  book.rules[0].names = {"Alex"};
  book.rules.push_back(rule("r2", Metric::Memory));
  // 0.5 is below the 1 in the range message yet passes validation (see the table below), so the
  // save succeeds.
  book.rules[1].threshold = 0.5;
  ASSERT_TRUE(save_alert_book(dir.path, book));
  std::string text = read(dir.path / "alerts.json");
  // Whole thresholds are written with a fractional part, 90 as 90.0, and members are indented by
  // two spaces per level, as the next checks show.
  EXPECT_NE(text.find("\"threshold\": 90.0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"threshold\": 0.5,"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"webhooks\": [\n    {\n      \"id\": \"w1\","), std::string::npos) << text;
  // The saved text ends right after the closing brace, with no newline.
  EXPECT_NE(text.back(), '\n');
  auto again = load_alert_book(dir.path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, book);

  // Every key of a rule, in declared order.
  std::size_t at = 0;
  // Searching each key from where the previous one was found proves that the keys appear in this
  // order; an out-of-order key would only be found past its place, or not at all.
  for (const char* key : {"id", "name", "enabled", "metric", "threshold", "for_mins", "cooldown_mins",
                          "all_servers", "servers", "desktop", "webhooks", "notify_resolved", "names"}) {
    auto found = text.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }

  AlertBook empty;
  ASSERT_TRUE(save_alert_book(dir.path, empty));
  // Even an empty book writes both lists, in this exact layout.
  EXPECT_EQ(read(dir.path / "alerts.json"), "{\n  \"rules\": [],\n  \"webhooks\": []\n}");
}

TEST(AlertBookFile, RefusedBookWritesNothing) {
  test::TempDir dir;
  AlertBook book;
  book.rules = {rule("r1")};
  book.rules[0].webhooks = {"missing"};
  // Validation runs before anything is written, so a rule naming a webhook the book lacks fails
  // and leaves no file.
  auto r = save_alert_book(dir.path, book);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "« Règle r1 » : webhook inconnu");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "alerts.json"));
}

TEST(AlertBookWriters, CompactMembers) {
  AlertBook book;
  book.rules = {rule("r1")};
  book.webhooks = {webhook("w1")};
  std::string out = "{";
  // The two writers append compact "key":[...] members, and together they produce the comma
  // between them; the expected text also shows every default, such as for_mins 0, an empty servers
  // list and notify_resolved false.
  write_rules(out, book.rules);
  write_webhooks(out, book.webhooks);
  out += "}";
  EXPECT_EQ(out,
            R"({"rules":[{"id":"r1","name":"Règle r1","enabled":true,"metric":"cpu","threshold":90.0,)"
            R"("for_mins":0,"cooldown_mins":15,"all_servers":true,"servers":[],"desktop":true,"webhooks":[],)"
            R"("notify_resolved":false,"names":[]}],"webhooks":[{"id":"w1","name":"Hook w1","kind":"http",)"
            R"("hint":"example.com/hook"}]})");
  // The compact form reads back to the same book, so the writers and the reader agree.
  auto back = read_book(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, book);
}

// One case: a change to a valid book and the message it gives ("" for valid).
struct Check {
  // Label printed when a case fails.
  const char* what;
  // Applied to a fresh copy of the valid base book.
  std::function<void(AlertBook&)> change;
  // The first message validate_alert_book gives, or empty when the book must pass.
  std::string message;
};

TEST(AlertBookValidation, Table) {
  // One webhook w1 and one rule r1 that uses none; every case starts from this valid book.
  auto base = [] {
    AlertBook b;
    b.webhooks = {webhook("w1")};
    b.rules = {rule("r1")};
    return b;
  };
  // Between them the cases fix the order of checks (rule count, webhook count, webhooks, then
  // rules) and the inclusive bounds: ids up to 64, trimmed names up to 80 characters so 80
  // accented letters pass, threshold up to 1000 and not NaN, for_mins up to 1440, cooldown up to
  // 10080, 1000 servers, 100 player names of up to 64 characters each. Player names are measured
  // with their spaces, so three spaces plus 62 letters makes 65 and fails.
  std::vector<Check> checks = {
      {"valid", [](AlertBook&) {}, ""},
      {"200 rules, 50 webhooks",
       [](AlertBook& b) {
         b.rules.clear();
         // Exactly 200 rules and 50 webhooks, the largest accepted counts.
         for (int i = 0; i < 200; ++i) b.rules.push_back(rule("r" + std::to_string(i)));
         b.webhooks.clear();
         for (int i = 0; i < 50; ++i) b.webhooks.push_back(webhook("w" + std::to_string(i)));
       },
       ""},
      {"201 rules counted before 51 webhooks",
       [](AlertBook& b) {
         // Added to the base's one rule and one webhook, this makes 201 and 51; only the rule
         // message comes back, so rules are counted first.
         for (int i = 0; i < 200; ++i) b.rules.push_back(rule("x" + std::to_string(i)));
         for (int i = 0; i < 50; ++i) b.webhooks.push_back(webhook("y" + std::to_string(i)));
       },
       "Trop de règles (max 200)"},
      {"51 webhooks",
       [](AlertBook& b) {
         // 50 more on top of w1 gives 51.
         for (int i = 0; i < 50; ++i) b.webhooks.push_back(webhook("y" + std::to_string(i)));
       },
       "Trop de webhooks (max 50)"},
      {"webhook id", [](AlertBook& b) { b.webhooks[0].id = "w_1"; }, "Identifiant invalide"},
      {"webhook name blank", [](AlertBook& b) { b.webhooks[0].name = "   "; },
       "Le nom d'un webhook doit faire 1 à 80 caractères"},
      {"webhook twice, before any rule",
       [](AlertBook& b) {
         b.webhooks.push_back(webhook("w1"));
         // This rule id is also invalid, yet the duplicate webhook is reported, so every webhook
         // is checked before any rule.
         b.rules[0].id = "bad id";
       },
       "Webhook en double"},
      {"rule id of 65", [](AlertBook& b) { b.rules[0].id = rep("a", 65); }, "Identifiant invalide"},
      {"rule id of 64", [](AlertBook& b) { b.rules[0].id = rep("a", 64); }, ""},
      {"rule name of 80 accented", [](AlertBook& b) { b.rules[0].name = "  " + rep("é", 80) + " "; }, ""},
      {"rule name of 81", [](AlertBook& b) { b.rules[0].name = rep("é", 81); },
       "Le nom d'une règle doit faire 1 à 80 caractères"},
      {"rule twice", [](AlertBook& b) { b.rules.push_back(rule("r1")); }, "Règle en double"},
      {"rule may share a webhook's id", [](AlertBook& b) { b.rules[0].id = "w1"; }, ""},
      {"threshold 0", [](AlertBook& b) { b.rules[0].threshold = 0; },
       "« Règle r1 » : le seuil doit être compris entre 1 et 1000 %"},
      {"threshold 0.5", [](AlertBook& b) { b.rules[0].threshold = 0.5; }, ""},
      {"threshold 1000", [](AlertBook& b) { b.rules[0].threshold = 1000; }, ""},
      {"threshold 1000.01", [](AlertBook& b) { b.rules[0].threshold = 1000.01; },
       "« Règle r1 » : le seuil doit être compris entre 1 et 1000 %"},
      {"threshold NaN", [](AlertBook& b) { b.rules[0].threshold = std::nan(""); },
       "« Règle r1 » : le seuil doit être compris entre 1 et 1000 %"},
      {"threshold unchecked for empty",
       [](AlertBook& b) {
         // A rule on the empty metric is not held to the threshold range, so even -5 passes.
         b.rules[0].metric = Metric::Empty;
         b.rules[0].threshold = -5;
       },
       ""},
      {"for_mins 1440, cooldown 10080",
       [](AlertBook& b) {
         // Both at their upper bound, which is still accepted.
         b.rules[0].for_mins = 1440;
         b.rules[0].cooldown_mins = 10080;
       },
       ""},
      {"for_mins 1441", [](AlertBook& b) { b.rules[0].for_mins = 1441; },
       "« Règle r1 » : durée hors limites"},
      {"cooldown 10081", [](AlertBook& b) { b.rules[0].cooldown_mins = 10081; },
       "« Règle r1 » : durée hors limites"},
      {"1001 servers", [](AlertBook& b) { b.rules[0].servers.assign(1001, "p/*"); },
       "Trop de serveurs dans une règle"},
      {"1000 servers", [](AlertBook& b) { b.rules[0].servers.assign(1000, "p/*"); }, ""},
      {"server without slash", [](AlertBook& b) { b.rules[0].servers = {"p1"}; },
       "Serveur de règle invalide"},
      {"server empty after slash", [](AlertBook& b) { b.rules[0].servers = {"p1/"}; },
       "Identifiant invalide"},
      {"server two stars", [](AlertBook& b) { b.rules[0].servers = {"p1/**"}; }, "Identifiant invalide"},
      {"server second slash", [](AlertBook& b) { b.rules[0].servers = {"p1/a/b"}; }, "Identifiant invalide"},
      {"servers checked with all_servers", [](AlertBook& b) { b.rules[0].servers = {"/abc"}; },
       "Identifiant invalide"},
      {"server keys pass",
       [](AlertBook& b) {
         b.rules[0].servers = {"p1/*", "p1/abc-1"};
       },
       ""},
      {"no server", [](AlertBook& b) { b.rules[0].all_servers = false; },
       "« Règle r1 » : choisis au moins un serveur"},
      {"player name of 64", [](AlertBook& b) { b.rules[0].names = {rep("n", 64)}; }, ""},
      {"player name of 65", [](AlertBook& b) { b.rules[0].names = {rep("n", 65)}; },
       "« Règle r1 » : liste de joueurs invalide (max 100, 64 caractères chacun)"},
      {"player name 62 after three spaces", [](AlertBook& b) { b.rules[0].names = {"   " + rep("n", 62)}; },
       "« Règle r1 » : liste de joueurs invalide (max 100, 64 caractères chacun)"},
      {"blank player name", [](AlertBook& b) { b.rules[0].names = {" "}; },
       "« Règle r1 » : liste de joueurs invalide (max 100, 64 caractères chacun)"},
      {"101 names", [](AlertBook& b) { b.rules[0].names.assign(101, "a"); },
       "« Règle r1 » : liste de joueurs invalide (max 100, 64 caractères chacun)"},
      {"unknown webhook", [](AlertBook& b) { b.rules[0].webhooks = {"w2"}; },
       "« Règle r1 » : webhook inconnu"},
      {"names quoted trimmed",
       [](AlertBook& b) {
         // The quoted name in a message is trimmed, so "  Nuit " appears as « Nuit ».
         b.rules[0].name = "  Nuit ";
         b.rules[0].for_mins = 5000;
       },
       "« Nuit » : durée hors limites"},
  };
  for (auto& c : checks) {
    // A fresh base per case keeps one case's change from leaking into the next.
    AlertBook b = base();
    c.change(b);
    auto r = validate_alert_book(b);
    // An accepted book compares as the empty string, so a case expecting "" fails if any message
    // comes back.
    EXPECT_EQ(r ? std::string() : r.error(), c.message) << c.what;
  }
}

TEST(WebhookUrl, Table) {
  const std::string discord_msg =
      "Ce n'est pas une URL de webhook Discord (https://discord.com/api/webhooks/…)";
  // Its path is longer than the hint keeps, so the hint ends in an ellipsis.
  const std::string hook = "https://discord.com/api/webhooks/123456789012345678/abcDEF";
  struct Case {
    WebhookKind kind;
    std::string url;
    // href() of the accepted URL, or the error message when it is refused.
    std::string out;  // the href, or the message
    // Empty means the hint is not checked for that case.
    std::string hint = "";
  } cases[] = {
      {WebhookKind::Discord, hook, hook, "discord.com/api/webhooks/1234567890…"},
      {WebhookKind::Discord, "  " + hook + "\t", hook},
      {WebhookKind::Discord, "https://DISCORD.com:8443/api/webhooks/1",
       "https://discord.com:8443/api/webhooks/1"},
      {WebhookKind::Discord, "https://discordapp.com/api/webhooks/1",
       "https://discordapp.com/api/webhooks/1"},
      {WebhookKind::Discord, "https://ptb.discord.com/api/webhooks/1",
       "https://ptb.discord.com/api/webhooks/1"},
      {WebhookKind::Discord, "https://canary.discord.com/api/webhooks/",
       "https://canary.discord.com/api/webhooks/"},
      {WebhookKind::Discord, "http://discord.com/api/webhooks/1", discord_msg},
      {WebhookKind::Discord, "https://discord.com/api/webhook/1", discord_msg},
      {WebhookKind::Discord, "https://evil.com/api/webhooks/1", discord_msg},
      {WebhookKind::Discord, "https://discord.com.evil.com/api/webhooks/1", discord_msg},
      {WebhookKind::Http, "http://discord.com/api/webhook/1", "http://discord.com/api/webhook/1",
       "discord.com/api/webhook/1"},
      {WebhookKind::Http, "https://example.com/hooks/a?token=1", "https://example.com/hooks/a?token=1",
       "example.com/hooks/a…"},
      {WebhookKind::Http, "https://example.com/h?", "https://example.com/h?", "example.com/h…"},
      {WebhookKind::Http, "http://127.0.0.1:8080/x#frag", "http://127.0.0.1:8080/x#frag", "127.0.0.1/x"},
      {WebhookKind::Http, "https://example.com", "https://example.com/", "example.com/"},
      {WebhookKind::Http, "https://example.com/" + rep("a", 23), "https://example.com/" + rep("a", 23),
       "example.com/" + rep("a", 23)},
      {WebhookKind::Http, "https://example.com/" + rep("a", 24), "https://example.com/" + rep("a", 24),
       "example.com/" + rep("a", 23) + "…"},
      {WebhookKind::Http, "https://user@example.com/", "L'URL ne doit pas contenir d'identifiants"},
      {WebhookKind::Http, "https://:pw@example.com/", "L'URL ne doit pas contenir d'identifiants"},
      {WebhookKind::Http, "ftp://example.com/", "L'URL doit commencer par http:// ou https://"},
      {WebhookKind::Http, "mailto:a@example.com", "L'URL doit commencer par http:// ou https://"},
      {WebhookKind::Http, "example.com/hook", "URL de webhook invalide"},
      {WebhookKind::Http, "", "URL de webhook invalide"},
      {WebhookKind::Http, "   ", "URL de webhook invalide"},
      {WebhookKind::Http, "https://", "URL de webhook invalide"},
      {WebhookKind::Http, "https://exa mple.com/", "URL de webhook invalide"},
  };
  // Across the cases, the URL is trimmed and its host lowercased. A Discord URL needs https, a
  // host of discord.com or discordapp.com or a subdomain of discord.com, and a path under
  // /api/webhooks/. An Http URL takes either scheme. The hint drops the scheme and port, keeps at
  // most 24 path characters counting the leading slash, marks a cut path or any query with "…",
  // and drops a fragment without a mark.
  for (auto& c : cases) {
    auto r = check_webhook_url(c.kind, c.url);
    EXPECT_EQ(r ? r->href() : r.error(), c.out) << c.url;
    // Only an accepted URL has a hint to check.
    if (r && !c.hint.empty()) {
      EXPECT_EQ(webhook_hint(*r), c.hint) << c.url;
    }
  }
  // The length limit counts characters of the trimmed text.
  std::string prefix = "https://example.com/";
  // Exactly kMaxWebhookUrlChars characters; the spaces added on the next line are trimmed before
  // counting, so the call still passes.
  std::string at_limit = prefix + rep("a", kMaxWebhookUrlChars - prefix.size());
  EXPECT_TRUE(check_webhook_url(WebhookKind::Http, "  " + at_limit + "  "));
  // One character over the limit gives the generic invalid message.
  EXPECT_EQ(check_webhook_url(WebhookKind::Http, at_limit + "a").error(), "URL de webhook invalide");
}

TEST(AlertState, InstallDropsTheStatusesOfRemovedWebhooksAndLateDeliveries) {
  AlertState s;
  AlertBook book;
  book.webhooks = {webhook("w1"), webhook("w2")};
  // Installing the book decides which webhooks may hold a delivery status.
  install_alert_book(s, book);
  record_delivery(s, "w1", DeliveryStatus{true, 10, std::nullopt});
  record_delivery(s, "w2", DeliveryStatus{false, 11, "Délai dépassé"});
  // w3 is not in the installed book, so its delivery is dropped and only two statuses remain.
  record_delivery(s, "w3", DeliveryStatus{true, 12, std::nullopt});
  EXPECT_EQ(delivery_status_snapshot(s).size(), 2u);

  book.webhooks = {webhook("w1")};
  // Reinstalling without w2 removes w2's status and keeps w1's.
  install_alert_book(s, book);
  auto statuses = delivery_status_snapshot(s);
  EXPECT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses.count("w1"));
  // A delivery to w2 that ends now does not bring its status back.
  record_delivery(s, "w2", DeliveryStatus{true, 13, std::nullopt});
  EXPECT_FALSE(delivery_status_snapshot(s).count("w2"));
  // The state also keeps the installed book, which the snapshot returns.
  EXPECT_EQ(alert_book_snapshot(s), book);
}

}  // namespace
