// The alert and automation commands through the dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "automations/runner.h"
#include "monitor/monitor.h"
#include "store/data_dir.h"
#include "store/memory_vault.h"
#include "store/vault.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

using namespace vorn;
using nlohmann::json;

namespace {

// Each test gets its own data directory, in-memory vault, app, monitor and runner, so alerts.json,
// automations.json and vault entries start out empty.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the data directory at the temporary one, so saves land there.
    set_data_dir_override(dir_.path);
    vault_ = std::make_shared<MemoryVault>();
    set_vault(vault_);
    app_->manage(monitor_);
    // The runner is handed the same monitor the app manages, so both see one alert state.
    runner_->monitor = monitor_;
    app_->manage(runner_);
  }
  void TearDown() override {
    // Clears both process-wide overrides so later tests do not write into a removed directory or
    // use this vault.
    set_data_dir_override(std::nullopt);
    set_vault(nullptr);
  }
  // Runs a named command through the test app with JSON arguments and returns its answer.
  test::Answer call(const std::string& name, json args = json::object()) {
    return test::call(app_, name, args);
  }
  // Raw contents of a file in the data directory; a file that cannot be opened reads as empty.
  std::string text(const std::string& name) {
    std::ifstream f(dir_.path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The name is padded with spaces so trimming on save can be seen, and "hint" is an extra key
  // that the save is expected to skip.
  static json rule(std::string id, json webhooks = json::array()) {
    return {{"id", id},
            {"name", " Règle " + id + " "},
            {"metric", "stopped"},
            {"all_servers", true},
            {"webhooks", webhooks},
            {"hint", "ignored"}};
  }

  test::TempDir dir_;
  std::shared_ptr<MemoryVault> vault_;
  std::shared_ptr<test::TestApp> app_ = std::make_shared<test::TestApp>();
  std::shared_ptr<Monitor> monitor_ = std::make_shared<Monitor>();
  std::shared_ptr<Runner> runner_ = std::make_shared<Runner>();
};

TEST_F(Commands, AlertsSaveKeepsUrlsInTheVaultOnly) {
  const std::string url = "https://discord.com/api/webhooks/123456789012345678/secret-token";
  // The URL is sent with spaces around it and stored trimmed.
  auto a = call(
      "alerts_save",
      {{"rules", json::array({rule("r1", {"w1"})})},
       {"webhooks",
        json::array({{{"id", "w1"}, {"name", " Salon "}, {"kind", "discord"}, {"url", "  " + url + " "}}})}});
  ASSERT_TRUE(a.ok) << a.text;
  json v = a.value();
  // The answer carries the names trimmed.
  EXPECT_EQ(v["rules"][0]["name"], "Règle r1");
  EXPECT_EQ(v["webhooks"][0], (json{{"id", "w1"},
                                    {"name", "Salon"},
                                    {"kind", "discord"},
                                    {"hint", "discord.com/api/webhooks/1234567890…"}}));
  EXPECT_EQ(v["status"], json::object());
  // The URL lives in the vault under w1's webhook entry; the file and the answer hold only the
  // hint.
  EXPECT_EQ(*read_key("w1", KeyKind::Webhook), url);
  EXPECT_EQ(text("alerts.json").find("secret-token"), std::string::npos);
  EXPECT_EQ(a.text.find("secret-token"), std::string::npos);

  // Sending the book back as it came writes nothing new and answers the same book.
  auto again = call("alerts_save", {{"rules", v["rules"]}, {"webhooks", v["webhooks"]}});
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value()["webhooks"], v["webhooks"]);
  // alerts_get answers the same book, with the same status map, as the last save.
  EXPECT_EQ(call("alerts_get").value(), again.value());

  // Failures before any write.
  struct Case {
    json webhooks;
    std::string message;
  } cases[] = {
      {json::array({{{"id", "w2"}, {"name", "Neuf"}, {"kind", "http"}, {"url", "  "}}}),
       "« Neuf » : l'URL du webhook est requise"},
      {json::array({{{"id", "w1"}, {"name", "Salon"}, {"kind", "http"}}}),
       "« Salon » : indique de nouveau l'URL pour changer de type"},
      {json::array(
           {{{"id", "w1"}, {"name", "Salon"}, {"kind", "discord"}, {"url", "https://evil.example/x"}}}),
       "« Salon » : Ce n'est pas une URL de webhook Discord (https://discord.com/api/webhooks/…)"},
      {json::array({{{"id", "w3"}, {"name", "A"}, {"kind", "http"}, {"url", "https://a.example/1"}},
                    {{"id", "w3"}, {"name", "B"}, {"kind", "http"}, {"url", "https://a.example/2"}}}),
       "Webhook en double"},
  };
  // Each save replaces the whole book with these webhooks and no rules.
  for (auto& c : cases) {
    auto r = call("alerts_save", {{"rules", json::array()}, {"webhooks", c.webhooks}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(json::parse(r.text), c.message);
  }
  // None of the refused saves added or removed a vault entry; only w1 remains.
  EXPECT_EQ(vault_->size(), 1u);
  // A webhook a rule still names cannot go.
  auto used =
      call("alerts_save", {{"rules", json::array({rule("r1", {"w1"})})}, {"webhooks", json::array()}});
  // Removing a webhook that a rule still names fails validation, and w1's URL stays in the vault.
  EXPECT_EQ(json::parse(used.text), "« Règle r1 » : webhook inconnu");
  EXPECT_TRUE(read_key("w1", KeyKind::Webhook));
}

TEST_F(Commands, AFailedFileWriteLeavesTheVaultAsItWas) {
  // w1 is already saved, with a URL the failed save must put back.
  ASSERT_TRUE(store_key("w1", KeyKind::Webhook, "https://old.example/hook"));
  AlertBook book;
  book.webhooks = {Webhook{"w1", "Vieux", WebhookKind::Http, "old.example/hook"}};
  install_alert_book(*monitor_->alerts, book);
  // A directory stands where alerts.json would be renamed to.
  std::filesystem::create_directories(dir_.path / "alerts.json" / "x");
  auto r =
      call("alerts_save",
           {{"rules", json::array()},
            {"webhooks",
             json::array(
                 {{{"id", "w1"}, {"name", "Vieux"}, {"kind", "http"}, {"url", "https://new.example/hook"}},
                  {{"id", "w2"}, {"name", "Neuf"}, {"kind", "http"}, {"url", "https://new.example/2"}}})}});
  ASSERT_FALSE(r.ok);
  // The save writes both URLs to the vault before the file fails, then undoes them: w1 gets its
  // old URL back and w2 is deleted.
  EXPECT_EQ(*read_key("w1", KeyKind::Webhook), "https://old.example/hook");
  EXPECT_FALSE(read_key("w2", KeyKind::Webhook));
  // The book in memory is not replaced either.
  EXPECT_EQ(alert_book_snapshot(*monitor_->alerts), book);

  // Once the file can be written, a removed webhook loses its entry and its status.
  std::filesystem::remove_all(dir_.path / "alerts.json");
  // A status for w1, to show that removing the webhook also drops it.
  record_delivery(*monitor_->alerts, "w1", DeliveryStatus{true, 5, std::nullopt});
  auto ok = call("alerts_save", {{"rules", json::array()}, {"webhooks", json::array()}});
  ASSERT_TRUE(ok.ok) << ok.text;
  // Saving a book without w1 deletes its vault entry and its status.
  EXPECT_FALSE(read_key("w1", KeyKind::Webhook));
  EXPECT_EQ(ok.value()["status"], json::object());
}

// A vault that cannot read one entry (a timed-out or failing store), or that refuses to write one secret.
class PatchyVault : public MemoryVault {
 public:
  // Reads of the one entry named by unreadable fail with unreadable_as; any other entry reads
  // through.
  Answer get(const std::string& user) override {
    if (user == unreadable) return {unreadable_as, "délai dépassé"};
    return MemoryVault::get(user);
  }
  // Refuses any write whose secret equals refused_secret.
  Answer set(const std::string& user, const std::string& secret) override {
    if (secret == refused_secret) return {Status::Unavailable, "verrouillé"};
    return MemoryVault::set(user, secret);
  }
  // Vault entry name, in the form "id:kind" such as "w1:webhook".
  std::string unreadable;
  Status unreadable_as = Status::Unavailable;
  std::string refused_secret;
};

// The URLs written before a save that fails go back only to what the vault proved was there: an entry it
// cannot read is never overwritten (and so never deleted by the undo), and an undo that the vault refuses is
// answered rather than lost behind the file's failure.
TEST_F(Commands, AFailedSaveNeverLosesALiveWebhookUrl) {
  const std::string live = "https://old.example/hook";
  struct Case {
    const char* what;
    std::string unreadable;
    Vault::Status unreadable_as;
    bool book_blocked;  // a directory stands where alerts.json would be renamed to
    std::string message;
  } cases[] = {
      {"w1 cannot be read", "w1:webhook", Vault::Status::Unavailable, false,
       "Coffre indisponible : délai dépassé"},
      {"w1's read fails", "w1:webhook", Vault::Status::Failed, false,
       "Clé API introuvable dans le coffre : délai dépassé"},
      {"w1's old URL cannot be put back", "", Vault::Status::Ok, true, "Coffre indisponible : verrouillé"},
  };
  // Each case starts with a new vault holding w1's live URL and a book that names w1.
  for (auto& c : cases) {
    auto vault = std::make_shared<PatchyVault>();
    set_vault(vault);
    ASSERT_TRUE(store_key("w1", KeyKind::Webhook, live));
    AlertBook book;
    book.webhooks = {Webhook{"w1", "Vieux", WebhookKind::Http, "old.example/hook"}};
    install_alert_book(*monitor_->alerts, book);
    // The failures are switched on only after setup, so storing the live URL above succeeds.
    vault->unreadable = c.unreadable;
    vault->unreadable_as = c.unreadable_as;
    // Writing the live URL back is refused, so once the blocked file fails, the undo for w1 fails
    // too.
    if (c.book_blocked) {
      vault->refused_secret = live;
      std::filesystem::create_directories(dir_.path / "alerts.json" / "x");
    }
    // w2 goes to the vault first, and must not stay there either.
    auto r = call(
        "alerts_save",
        {{"rules", json::array()},
         {"webhooks",
          json::array(
              {{{"id", "w2"}, {"name", "Neuf"}, {"kind", "http"}, {"url", "https://new.example/2"}},
               {{"id", "w1"}, {"name", "Vieux"}, {"kind", "http"}, {"url", "https://new.example/hook"}}})}});
    ASSERT_FALSE(r.ok) << c.what;
    // An Unavailable read reads as « Coffre indisponible », a Failed one as « Clé API introuvable
    // dans le coffre »; in the blocked case the refused undo is what comes back, not the file
    // error.
    EXPECT_EQ(json::parse(r.text), c.message) << c.what;
    // Switch the failures off so the checks below can read the vault.
    vault->unreadable.clear();
    vault->refused_secret.clear();
    // When the undo was refused, w1's entry is not checked.
    if (!c.book_blocked) {
      EXPECT_EQ(*read_key("w1", KeyKind::Webhook), live) << c.what;
    }
    // w2, written first, is removed in every case.
    EXPECT_FALSE(read_key("w2", KeyKind::Webhook)) << c.what;
    EXPECT_EQ(alert_book_snapshot(*monitor_->alerts), book) << c.what;
    // Clears the blocking directory before the next case.
    std::filesystem::remove_all(dir_.path / "alerts.json");
  }
}

// The data directory's absence is answered after every check and after the vault's writes, and leaves the
// vault as it was.
TEST_F(Commands, AlertsSaveLooksForTheDataDirectoryAfterTheChecksAndTheVault) {
  // Makes every lookup of the data directory fail with this message.
  set_data_dir_override(fail("Dossier de données introuvable : aucun dossier personnel"));
  json hook = {{"id", "w1"}, {"name", "Neuf"}, {"kind", "http"}, {"url", "https://new.example/hook"}};
  auto bad = call("alerts_save", {{"rules", json::array({rule("r 1")})}, {"webhooks", json::array({hook})}});
  // The invalid rule id "r 1" is reported, not the missing directory, so validation comes first.
  EXPECT_EQ(bad.value(), "Identifiant invalide");
  auto good = call("alerts_save", {{"rules", json::array({rule("r1")})}, {"webhooks", json::array({hook})}});
  EXPECT_EQ(good.value(), "Dossier de données introuvable : aucun dossier personnel");
  // The URL written before the directory lookup was undone, and no book was installed.
  EXPECT_FALSE(read_key("w1", KeyKind::Webhook));
  EXPECT_TRUE(alert_book_snapshot(*monitor_->alerts).rules.empty());
  // With the vault locked, its message wins over the missing directory, so vault writes happen
  // before the directory is looked up.
  vault_->set_unavailable("verrouillé");
  auto locked =
      call("alerts_save", {{"rules", json::array({rule("r1")})}, {"webhooks", json::array({hook})}});
  EXPECT_EQ(locked.value(), "Coffre indisponible : verrouillé");
}

TEST_F(Commands, WebhookTestNeedsASavedWebhook) {
  // w9 was never saved, so there is nothing to test and no status is recorded.
  auto r = call("webhook_test", {{"id", "w9"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(json::parse(r.text), "Webhook inconnu (enregistre d'abord)");
  EXPECT_TRUE(delivery_status_snapshot(*monitor_->alerts).empty());
}

TEST_F(Commands, Automations) {
  json list = json::array({{{"id", "a1"},
                            {"name", "Nuit"},
                            {"trigger", {{"kind", "manual"}}},
                            {"steps", json::array({{{"kind", "notify"}, {"message", "x"}}})}}});
  // Before any save, the list and status map are empty.
  auto get = call("automations_get");
  ASSERT_TRUE(get.ok);
  EXPECT_EQ(get.value(), (json{{"automations", json::array()}, {"status", json::object()}}));
  auto saved = call("automations_save", {{"automations", list}});
  ASSERT_TRUE(saved.ok) << saved.text;
  // enabled was not sent and defaults to true, both in the answer and in automations.json.
  EXPECT_EQ(saved.value()["automations"][0]["enabled"], true);
  EXPECT_NE(text("automations.json").find("\"enabled\": true"), std::string::npos);

  json bad = list;
  // An alert trigger must name a rule of the current alert book; "gone" is not one.
  bad[0]["trigger"] = {{"kind", "alert"}, {"ruleId", "gone"}};
  auto refused = call("automations_save", {{"automations", bad}});
  EXPECT_EQ(json::parse(refused.text), "« Nuit » : la règle d'alerte choisie n'existe plus");
  // The refused save leaves the saved list of one automation in place.
  EXPECT_EQ(automations_snapshot(*runner_).size(), 1u);

  // An entry missing its fields fails to read, and the message mentions "automations".
  auto unreadable = call("automations_save", {{"automations", json::array({{{"id", "a"}}})}});
  EXPECT_FALSE(unreadable.ok);
  EXPECT_NE(json::parse(unreadable.text).get<std::string>().find("automations"), std::string::npos);

  EXPECT_EQ(json::parse(call("automation_run", {{"id", "zz"}}).text), "Automatisation introuvable");
  // Stopping an automation that is not running answers false.
  EXPECT_EQ(call("automation_stop", {{"id", "a1"}}).value(), false);
  // The offset is clamped to ±840 minutes: 900 becomes 840, -1000 becomes -840, and 120 is kept.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{900, 840}, {-1000, -840}, {120, 120}}) {
    EXPECT_TRUE(call("set_local_offset", {{"minutes", in}}).ok);
    EXPECT_EQ(runner_->local_offset_minutes.load(), out);
  }
}

}  // namespace
