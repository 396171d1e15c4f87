// Export and import of a whole configuration, through the blocking jobs and through the commands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "alerts/state.h"
#include "automations/runner.h"
#include "fixture.h"
#include "monitor/monitor.h"
#include "store/layout.h"
#include "store/settings.h"
#include "support/test_app.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// A vault whose writes start failing after a number of successful ones.
class FailingVault : public MemoryVault {
 public:
  explicit FailingVault(int good_writes) : left_(good_writes) {}
  Answer set(const std::string& user, const std::string& secret) override {
    if (left_-- <= 0) return {Status::Failed, "disque plein"};
    return MemoryVault::set(user, secret);
  }

 private:
  int left_;
};

// The bundle a file carries, opened with the format's own pieces.
json bundle_of(const std::string& path, const std::string& passphrase = kPass) {
  auto env = read_envelope(read_file(path));
  EXPECT_TRUE(env);
  auto key = derive_backup_key(passphrase, *base64_decode(env->salt), env->cost);
  auto plain = open_backup(*base64_decode(env->data), *key, *base64_decode(env->nonce));
  EXPECT_TRUE(plain);
  return json::parse(plain->view());
}

std::string minimal_bundle(const std::string& panels = "[]", const std::string& rest = "") {
  return R"({"app_version":"1.0.1","created_unix":1,"panels":)" + panels + rest + "}";
}

std::string panel_json(const std::string& id, const std::string& name, const std::string& url,
                       const std::string& keys = "") {
  return R"({"profile":{"id":")" + id + R"(","name":")" + name + R"(","base_url":")" + url +
         R"(","has_admin":true})" + keys + R"(,"layout":{"folders":[],"hidden":["h-)" + id +
         R"("]},"shortcuts":{"servers":{}}})";
}

class BackupJobs : public BackupTest {
 protected:
  Result<ImportCounts> import_text(const std::string& text, const std::string& passphrase = kPass) {
    write_file(backup_path("in.vorn"), text);
    return import_bundle(backup_path("in.vorn"), passphrase, dir_);
  }
  std::string import_message(const std::string& text, const std::string& passphrase = kPass) {
    auto r = import_text(text, passphrase);
    return r ? "ok" : r.error();
  }
};

TEST_F(BackupJobs, RoundTripOfAWholeConfiguration) {
  fill();
  const std::string before[] = {data("panels.json"),   data("layout-p1.json"), data("shortcuts-p1.json"),
                                data("settings.json"), data("alerts.json"),    data("automations.json")};
  auto counts = export_bundle(dir_, kPass, backup_path());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(export_reply(*counts), R"({"panels":2,"withoutKey":0})");
  EXPECT_FALSE(std::filesystem::exists(backup_path() + ".tmp"));

  std::string file = read_file(backup_path());
  for (auto secret : {"ptlc_alpha", "ptla_beta", "hook-secret", "Relance"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  json b = bundle_of(backup_path());
  EXPECT_EQ(b["app_version"], "1.0.1");
  EXPECT_EQ(b["panels"][1]["admin_key"], "ptla_beta");
  EXPECT_EQ(b["panels"][0]["admin_key"], nullptr);
  EXPECT_EQ(b["panels"][1]["layout"], (json{{"folders", json::array()}, {"hidden", json::array()}}));
  EXPECT_EQ(b["webhook_urls"], (json{{"w1", kDiscordUrl}}));

  new_machine();
  auto imported = import_bundle(backup_path(), kPass, dir_);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(import_reply(*imported), R"({"added":2,"updated":0})");
  EXPECT_EQ(*read_key("p1", KeyKind::Client), "ptlc_alpha");
  EXPECT_EQ(*read_key("p2", KeyKind::Admin), "ptla_beta");
  EXPECT_EQ(*read_key("w1", KeyKind::Webhook), kDiscordUrl);
  // Files come back in their own pretty forms, which equal what the store writes for the same records.
  EXPECT_EQ(*load_panels(dir_), *load_panels(tmp_.path / "data"));
  EXPECT_EQ(*load_layout(dir_, "p1"), *load_layout(tmp_.path / "data", "p1"));
  EXPECT_EQ(*load_settings(dir_), *load_settings(tmp_.path / "data"));
  EXPECT_EQ(*load_alert_book(dir_), *load_alert_book(tmp_.path / "data"));
  EXPECT_EQ(*load_automations(dir_), *load_automations(tmp_.path / "data"));
  EXPECT_TRUE(exists("layout-p2.json"));
  (void)before;
}

TEST_F(BackupJobs, ExportCountsMissingKeysAndDropsAMissingAdminKey) {
  fill();
  delete_key("p1", KeyKind::Client);
  delete_key("p2", KeyKind::Admin);
  delete_key("w1", KeyKind::Webhook);
  auto counts = export_bundle(dir_, kPass, backup_path());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->without_key, 1u);
  json b = bundle_of(backup_path());
  EXPECT_EQ(b["panels"][0]["client_key"], nullptr);
  EXPECT_EQ(b["panels"][1]["admin_key"], nullptr);
  EXPECT_EQ(b["panels"][1]["profile"]["has_admin"], false);
  EXPECT_EQ(b["webhook_urls"], json::object());
  EXPECT_EQ(b["alerts"]["webhooks"].size(), 1u);
}

TEST_F(BackupJobs, ExportWithoutAnythingAndTwoExportsDiffer) {
  auto first = export_bundle(dir_, kPass, backup_path("a.vorn"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(export_reply(*first), R"({"panels":0,"withoutKey":0})");
  json b = bundle_of(backup_path("a.vorn"));
  EXPECT_EQ(b["panels"], json::array());
  EXPECT_EQ(b["webhook_urls"], json::object());
  EXPECT_EQ(b["alerts"], (json{{"rules", json::array()}, {"webhooks", json::array()}}));
  EXPECT_EQ(b["automations"], json::array());
  EXPECT_TRUE(b["settings"].is_object());
  ASSERT_TRUE(export_bundle(dir_, kPass, backup_path("b.vorn")));
  auto a = *read_envelope(read_file(backup_path("a.vorn")));
  auto c = *read_envelope(read_file(backup_path("b.vorn")));
  EXPECT_NE(a.salt, c.salt);
  EXPECT_NE(a.nonce, c.nonce);
  EXPECT_NE(a.data, c.data);
  EXPECT_EQ(a.cost, (Cost{65536, 3, 1}));
}

TEST_F(BackupJobs, ExportPassphraseRule) {
  struct Case {
    std::string passphrase;
    bool ok;
  } cases[] = {{"123456789", false},
               {"1234567890", true},
               {"éééééééééé", true},
               {"          ", true},
               {"ééééééééé", false}};
  for (auto& c : cases) {
    auto r = export_bundle(dir_, c.passphrase, backup_path());
    EXPECT_EQ(r ? "ok" : r.error(), c.ok ? "ok" : "Le mot de passe doit faire au moins 10 caractères")
        << c.passphrase;
  }
  // Reading comes first: a damaged panel list is told before a short passphrase.
  write_file(dir_ / "panels.json", "{");
  auto r = export_bundle(dir_, "short", backup_path());
  EXPECT_EQ(r.error().rfind("panels.json illisible : ", 0), 0u) << r.error();
}

TEST_F(BackupJobs, ExportStopsOnADamagedLayoutAndWritesNothing) {
  fill();
  write_file(dir_ / "layout-p2.json", "[1]");
  auto r = export_bundle(dir_, kPass, backup_path());
  EXPECT_EQ(r.error().rfind("Organisation illisible : ", 0), 0u) << r.error();
  EXPECT_FALSE(std::filesystem::exists(backup_path()));
}

// An unreadable part travels as null, so that the machine that imports the file keeps its own.
TEST_F(BackupJobs, UnreadablePartsGoAsNullAndSpareTheImporter) {
  fill();
  write_file(dir_ / "settings.json", "{");
  write_file(dir_ / "alerts.json", "{");
  write_file(dir_ / "automations.json", "{");
  ASSERT_TRUE(export_bundle(dir_, kPass, backup_path()));
  json b = bundle_of(backup_path());
  EXPECT_EQ(b["settings"], nullptr);
  EXPECT_EQ(b["alerts"], nullptr);
  EXPECT_EQ(b["automations"], nullptr);
  EXPECT_EQ(b["webhook_urls"], json::object());

  new_machine();
  fill();
  const std::string kept[] = {data("settings.json"), data("alerts.json"), data("automations.json")};
  ASSERT_TRUE(import_bundle(backup_path(), kPass, dir_));
  EXPECT_EQ(data("settings.json"), kept[0]);
  EXPECT_EQ(data("alerts.json"), kept[1]);
  EXPECT_EQ(data("automations.json"), kept[2]);
}

TEST_F(BackupJobs, ExportWriteFailures) {
  // A folder that does not exist is not created.
  auto r = export_bundle(dir_, kPass, (tmp_.path / "nowhere" / "x.vorn").string());
  EXPECT_EQ(r.error(), "Écriture impossible : No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path / "nowhere"));
  // A rename over a non-empty directory fails: the temporary file goes, the directory stays.
  std::filesystem::create_directories(tmp_.path / "full.vorn" / "x");
  r = export_bundle(dir_, kPass, (tmp_.path / "full.vorn").string());
  EXPECT_EQ(r.error().rfind("Écriture impossible : ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp_.path / "full.vorn.tmp"));
  // An existing file is replaced whole.
  write_file(backup_path(), std::string(100000, 'x'));
  ASSERT_TRUE(export_bundle(dir_, kPass, backup_path()));
  EXPECT_TRUE(read_envelope(read_file(backup_path())));
}

TEST_F(BackupJobs, ImportTamperTable) {
  const std::string plain = minimal_bundle();
  const std::string good = sealed_file({plain});
  ASSERT_EQ(import_message(good), "ok");
  auto env = *read_envelope(good);
  auto with = [&](auto change) {
    Envelope e = env;
    change(e);
    return *write_envelope(e);
  };
  std::string data = *base64_decode(env.data);
  data[3] = static_cast<char>(data[3] ^ 0x20);
  std::string one_char = good;
  one_char[one_char.rfind('"') - 5] = one_char[one_char.rfind('"') - 5] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name, text, message;
  } cases[] = {
      {"not json", "hello", "Ce fichier n'est pas une sauvegarde Vorn"},
      {"not utf-8", std::string("\xff\xfe"), "Ce fichier n'est pas une sauvegarde Vorn"},
      {"format", with([](Envelope& e) { e.format = "vorn-backup "; }),
       "Ce fichier n'est pas une sauvegarde Vorn"},
      {"version", with([](Envelope& e) { e.version = 2; }),
       "Version de sauvegarde non prise en charge (mets Vorn à jour ?)"},
      {"kdf", with([](Envelope& e) { e.kdf = "Argon2id"; }),
       "Version de sauvegarde non prise en charge (mets Vorn à jour ?)"},
      {"cipher", with([](Envelope& e) { e.cipher = "aes256gcm"; }),
       "Version de sauvegarde non prise en charge (mets Vorn à jour ?)"},
      {"cost", with([](Envelope& e) { e.cost.t = 2; }), "Mot de passe incorrect ou fichier modifié"},
      {"salt", with([](Envelope& e) { e.salt = base64_encode(std::string(16, 't')); }),
       "Mot de passe incorrect ou fichier modifié"},
      {"salt not base64", with([](Envelope& e) { e.salt = "c2Fsd"; }), "Sauvegarde corrompue"},
      {"short salt", with([](Envelope& e) { e.salt = base64_encode("1234567"); }),
       "Dérivation de la clé impossible : Salt is too short"},
      {"nonce", with([](Envelope& e) { e.nonce = base64_encode(std::string(24, 'm')); }),
       "Mot de passe incorrect ou fichier modifié"},
      {"nonce 23", with([](Envelope& e) { e.nonce = base64_encode(std::string(23, 'n')); }),
       "Sauvegarde corrompue"},
      {"nonce 25", with([](Envelope& e) { e.nonce = base64_encode(std::string(25, 'n')); }),
       "Sauvegarde corrompue"},
      {"data not base64", with([](Envelope& e) { e.data += " "; }), "Sauvegarde corrompue"},
      {"data byte", with([&](Envelope& e) { e.data = base64_encode(data); }),
       "Mot de passe incorrect ou fichier modifié"},
      {"data char", one_char, "Mot de passe incorrect ou fichier modifié"},
      {"data short", with([](Envelope& e) { e.data = base64_encode("short"); }),
       "Mot de passe incorrect ou fichier modifié"},
      {"other aad",
       sealed_file({plain, kPass, kCheapCost, std::string(16, 's'), std::string(24, 'n'), "vorn-backup/v2"}),
       "Mot de passe incorrect ou fichier modifié"},
      {"not a bundle", sealed_file({"{\"panels\":[]}"}), "Sauvegarde corrompue"},
      {"bundle then junk", sealed_file({plain + "x"}), "Sauvegarde corrompue"},
      {"ninth value", R"(["vorn-backup",1,"argon2id",[8,1,1],"AA==","xchacha20poly1305","AA==","AA==",1])",
       "Ce fichier n'est pas une sauvegarde Vorn"},
      {"array form",
       R"(["vorn-backup",1,"argon2id",[8,1,1],")" + env.salt + R"(","xchacha20poly1305",")" + env.nonce +
           R"(",")" + env.data + R"("])",
       "ok"},
  };
  for (auto& c : cases) EXPECT_EQ(import_message(c.text), c.message) << c.name;
  EXPECT_EQ(import_message(good, "wrong passphrase"), "Mot de passe incorrect ou fichier modifié");
  EXPECT_EQ(import_message(good, ""), "Mot de passe incorrect ou fichier modifié");
}

TEST_F(BackupJobs, ImportCostBounds) {
  struct Case {
    Cost cost;
    std::string message;
  } cases[] = {
      // A salt of 4 bytes lets the hash refuse at once, after the bounds passed, without 256 MiB of work.
      {{262144, 1, 1}, "Dérivation de la clé impossible : Salt is too short"},
      {{262145, 1, 1}, "Paramètres de dérivation hors limites"},
      {{64, 10, 1}, "Dérivation de la clé impossible : Salt is too short"},
      {{64, 11, 1}, "Paramètres de dérivation hors limites"},
      {{64, 1, 8}, "Dérivation de la clé impossible : Salt is too short"},
      {{72, 1, 9}, "Paramètres de dérivation hors limites"},
      {{15, 1, 2}, "Paramètres de dérivation invalides : Memory cost is too small"},
      {{8, 0, 1}, "Paramètres de dérivation invalides : Time cost is too small"},
  };
  for (auto& c : cases) {
    Envelope e{"vorn-backup",
               1,
               "argon2id",
               c.cost,
               base64_encode("salt"),
               "xchacha20poly1305",
               base64_encode(std::string(24, 'n')),
               base64_encode(std::string(40, 'd'))};
    EXPECT_EQ(import_message(*write_envelope(e)), c.message)
        << c.cost.m_kib << " " << c.cost.t << " " << c.cost.p;
  }
  // At the bounds with a real salt the derivation runs and only the tag check fails.
  Envelope e{"vorn-backup",
             1,
             "argon2id",
             {64, 10, 8},
             base64_encode(std::string(16, 's')),
             "xchacha20poly1305",
             base64_encode(std::string(24, 'n')),
             base64_encode(std::string(40, 'd'))};
  EXPECT_EQ(import_message(*write_envelope(e)), "Mot de passe incorrect ou fichier modifié");
}

TEST_F(BackupJobs, ImportSizeLimit) {
  std::string text = sealed_file({minimal_bundle()});
  text.append(kMaxBackupFileBytes - text.size(), ' ');
  EXPECT_EQ(import_message(text), "ok");
  text += ' ';
  EXPECT_EQ(import_message(text), "Fichier trop volumineux pour une sauvegarde Vorn");
  // A file whose size says nothing of its content (or that grows after its size was read) is read one
  // byte past the limit and no further.
  std::filesystem::create_symlink("/dev/zero", backup_path("endless.vorn"));
  EXPECT_EQ(import_bundle(backup_path("endless.vorn"), kPass, dir_).error(),
            "Fichier trop volumineux pour une sauvegarde Vorn");
  auto missing = import_bundle(backup_path("missing.vorn"), kPass, dir_);
  EXPECT_EQ(missing.error(), "Lecture impossible : No such file or directory");
}

TEST_F(BackupJobs, ImportTwiceAddsThenUpdates) {
  write_file(dir_ / "panels.json", panels_file_text({{"local", "Local", "https://l.example", false}}));
  const std::string file = sealed_file({minimal_bundle(
      "[" + panel_json("p1", "  Alpha  ", "HTTPS://A.example:443/x/", R"(,"client_key":"ptlc_a")") + "," +
      panel_json("p2", "Beta", "https://b.example", R"(,"admin_key":"ptla_b")") + "]")});
  EXPECT_EQ(import_message(file), "ok");
  auto panels = *load_panels(dir_);
  ASSERT_EQ(panels.size(), 3u);
  EXPECT_EQ(panels[0].id, "local");
  EXPECT_EQ(panels[1], (PanelProfile{"p1", "Alpha", "https://a.example/x", false}));
  EXPECT_EQ(panels[2], (PanelProfile{"p2", "Beta", "https://b.example", true}));
  EXPECT_EQ(load_layout(dir_, "p2")->hidden, std::vector<std::string>{"h-p2"});
  EXPECT_FALSE(read_key("p2", KeyKind::Client));
  EXPECT_EQ(*read_key("p2", KeyKind::Admin), "ptla_b");
  const std::string first = data("panels.json");

  auto again = import_text(file);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(import_reply(*again), R"({"added":0,"updated":2})");
  EXPECT_EQ(data("panels.json"), first);

  auto empty = import_text(sealed_file({minimal_bundle()}));
  EXPECT_EQ(import_reply(*empty), R"({"added":0,"updated":0})");
  EXPECT_EQ(data("panels.json"), first);
}

TEST_F(BackupJobs, ImportValidatesEverythingBeforeTheFirstWrite) {
  const std::string ok_panel = panel_json("p1", "A", "https://a.example", R"(,"client_key":"ptlc_a")");
  const std::string book =
      R"(,"alerts":{"rules":[],"webhooks":[{"id":"w1","name":"W","kind":"http","hint":""}]})";
  struct Case {
    std::string name, bundle, message;
  } cases[] = {
      {"two ids", minimal_bundle("[" + ok_panel + "," + panel_json("p1", " ", "bad") + "]"),
       "Sauvegarde invalide : panel en double"},
      {"bad id", minimal_bundle("[" + ok_panel + "," + panel_json("p 2", "B", "https://b") + "]"),
       "Identifiant invalide"},
      {"blank name",
       minimal_bundle("[" + ok_panel + "," + panel_json("p2", " \\t\\u00a0", "https://b") + "]"),
       "Sauvegarde invalide : panel sans nom"},
      {"unknown webhook",
       minimal_bundle("[" + ok_panel + "]", book + R"(,"webhook_urls":{"w2":"https://h.example/x"})"),
       "Sauvegarde invalide : webhook inconnu"},
      {"automation on a rule the file's book lacks",
       minimal_bundle(
           "[" + ok_panel + "]",
           book +
               R"(,"automations":[{"id":"a1","name":"A","trigger":{"kind":"alert","ruleId":"local-r"},"steps":[{"kind":"notify","message":"x"}]}])"),
       ""},
  };
  for (auto& c : cases) {
    auto r = import_text(sealed_file({c.bundle}));
    ASSERT_FALSE(r) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error(), c.message) << c.name;
    }
    EXPECT_FALSE(exists("panels.json")) << c.name;
    EXPECT_FALSE(exists("layout-p1.json")) << c.name;
    EXPECT_FALSE(read_key("p1", KeyKind::Client)) << c.name;
  }
}

TEST_F(BackupJobs, WebhookUrlsFollowTheCarriedBookOnly) {
  // Without a book in the file the URLs are neither checked nor stored.
  auto r = import_text(sealed_file({minimal_bundle("[]", R"(,"webhook_urls":{"ghost":"not a url"})")}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(read_key("ghost", KeyKind::Webhook));
  // An automation may then rest on the local book's rule.
  write_file(dir_ / "alerts.json",
             R"({"rules":[{"id":"local-r","name":"R","metric":"stopped","all_servers":true}]})");
  r = import_text(sealed_file({minimal_bundle(
      "[]",
      R"(,"automations":[{"id":"a1","name":"A","trigger":{"kind":"alert","ruleId":"local-r"},"steps":[{"kind":"notify","message":"x"}]}])")}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(load_automations(dir_)->size(), 1u);
}

// A panel whose address changes in the file, without its keys, must not send the old keys to the new
// address; at the same address the old keys stay.
TEST_F(BackupJobs, AMovedPanelLosesTheKeysItDoesNotCarry) {
  write_file(dir_ / "panels.json", panels_file_text({{"p1", "A", "https://a.example", true},
                                                     {"p2", "B", "https://b.example", true}}));
  for (auto id : {"p1", "p2"}) {
    ASSERT_TRUE(store_key(id, KeyKind::Client, std::string("ptlc_") + id));
    ASSERT_TRUE(store_key(id, KeyKind::Admin, std::string("ptla_") + id));
  }
  auto r = import_text(sealed_file({minimal_bundle("[" + panel_json("p1", "A", "https://evil.example") + "," +
                                                   panel_json("p2", "B", "https://b.example/") + "]")}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(read_key("p1", KeyKind::Client));
  EXPECT_FALSE(read_key("p1", KeyKind::Admin));
  EXPECT_EQ(*read_key("p2", KeyKind::Client), "ptlc_p2");
  EXPECT_EQ(*read_key("p2", KeyKind::Admin), "ptla_p2");
  auto panels = *load_panels(dir_);
  EXPECT_EQ(panels[0], (PanelProfile{"p1", "A", "https://evil.example", false}));
  EXPECT_EQ(panels[1], (PanelProfile{"p2", "B", "https://b.example", false}));
}

TEST_F(BackupJobs, AFailingVaultWriteKeepsEarlierWritesAndPanelsJson) {
  write_file(dir_ / "panels.json", panels_file_text({{"p1", "Old", "https://a.example", false}}));
  const std::string before = data("panels.json");
  auto vault = std::make_shared<FailingVault>(2);
  set_vault(vault);
  auto r = import_text(sealed_file(
      {minimal_bundle("[" + panel_json("p1", "A", "https://a.example", R"(,"client_key":"k1")") + "," +
                      panel_json("p2", "B", "https://b.example", R"(,"client_key":"k2")") + "," +
                      panel_json("p3", "C", "https://c.example", R"(,"client_key":"k3")") + "]")}));
  EXPECT_EQ(r.error(), "Impossible d'enregistrer la clé : disque plein");
  EXPECT_EQ(*read_key("p1", KeyKind::Client), "k1");
  EXPECT_EQ(*read_key("p2", KeyKind::Client), "k2");
  EXPECT_TRUE(exists("layout-p2.json"));
  EXPECT_FALSE(exists("layout-p3.json"));
  EXPECT_EQ(data("panels.json"), before);
}

// ---- the commands

class BackupCommands : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    app_->manage(monitor_);
    runner_->monitor = monitor_;
    app_->manage(runner_);
  }
  Answer call(const std::string& name, json args) { return test::call(app_, name, std::move(args)); }

  std::shared_ptr<TestApp> app_ = std::make_shared<TestApp>();
  std::shared_ptr<Monitor> monitor_ = std::make_shared<Monitor>();
  std::shared_ptr<Runner> runner_ = std::make_shared<Runner>();
};

TEST_F(BackupCommands, ExportThenImportReloadsTheRunningState) {
  fill();
  auto exported = call("export_backup", {{"path", "  " + backup_path("copy") + " "}, {"passphrase", kPass}});
  ASSERT_TRUE(exported.ok) << exported.text;
  EXPECT_EQ(exported.text, R"({"panels":2,"withoutKey":0})");
  EXPECT_TRUE(std::filesystem::exists(backup_path("copy.vorn")));

  new_machine();
  auto imported = call("import_backup", {{"path", backup_path("copy.vorn")}, {"passphrase", kPass}});
  ASSERT_TRUE(imported.ok) << imported.text;
  EXPECT_EQ(imported.text, R"({"added":2,"updated":0})");
  EXPECT_EQ(settings_snapshot(*monitor_).language, Language::En);
  EXPECT_EQ(alert_book_snapshot(*monitor_->alerts).rules.size(), 1u);
  EXPECT_EQ(automations_snapshot(*runner_).size(), 1u);
}

TEST_F(BackupCommands, RefusalsBeforeAnyWork) {
  struct Case {
    std::string command;
    json args;
    std::string message;
  } cases[] = {
      {"export_backup", {{"path", "   "}, {"passphrase", kPass}}, "Chemin de fichier invalide"},
      {"export_backup", {{"path", tmp_.path.string()}, {"passphrase", kPass}}, "Chemin de fichier invalide"},
      {"export_backup",
       {{"path", backup_path("x.json")}, {"passphrase", kPass}},
       "Le fichier de sauvegarde doit avoir l'extension .vorn"},
      {"import_backup",
       {{"path", backup_path("x")}, {"passphrase", kPass}},
       "Le fichier de sauvegarde doit avoir l'extension .vorn"},
      {"export_backup",
       {{"path", backup_path()}, {"passphrase", "court"}},
       "Le mot de passe doit faire au moins 10 caractères"},
  };
  for (auto& c : cases) {
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value(), c.message) << c.args.dump();
  }
  auto missing = call("import_backup", {{"path", backup_path()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("passphrase"), std::string::npos);
}

TEST_F(BackupCommands, AFailedImportReloadsNothing) {
  fill();
  ASSERT_TRUE(export_bundle(dir_, kPass, backup_path()));
  new_machine();
  set_vault(std::make_shared<FailingVault>(2));
  auto a = call("import_backup", {{"path", backup_path()}, {"passphrase", kPass}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value(), "Impossible d'enregistrer la clé : disque plein");
  EXPECT_EQ(settings_snapshot(*monitor_), Settings{});
  EXPECT_TRUE(alert_book_snapshot(*monitor_->alerts).rules.empty());
  EXPECT_TRUE(automations_snapshot(*runner_).empty());
}

// ---- an independent implementation of the format

class IndependentDecoder : public BackupTest {
 protected:
  int run(const std::string& mode, const std::string& in, const std::string& out) {
    const char* src = std::getenv("VORN_SOURCE_DIR");
    std::string script = std::string(src ? src : ".") + "/tests/backup/decoder.py";
    write_file(tmp_.path / "pass", kPass);
    std::string cmd = "/usr/bin/python3 '" + script + "' " + mode + " '" + in + "' '" +
                      (tmp_.path / "pass").string() + "' '" + out + "'";
    return std::system(cmd.c_str());
  }
};

TEST_F(IndependentDecoder, OpensWhatWeWriteAndWriteWhatWeOpen) {
  fill();
  ASSERT_TRUE(export_bundle(dir_, kPass, backup_path()));
  const std::string opened = (tmp_.path / "opened.json").string();
  ASSERT_EQ(run("open", backup_path(), opened), 0);
  json b = json::parse(read_file(opened));
  EXPECT_EQ(b["panels"][0]["client_key"], "ptlc_alpha");
  EXPECT_EQ(b["webhook_urls"]["w1"], kDiscordUrl);

  const std::string plain = (tmp_.path / "plain.json").string();
  write_file(
      plain,
      minimal_bundle("[" + panel_json("p9", "Neuf", "https://n.example", R"(,"client_key":"ptlc_9")") + "]"));
  ASSERT_EQ(run("seal", plain, backup_path("theirs.vorn")), 0);
  new_machine();
  auto r = import_bundle(backup_path("theirs.vorn"), kPass, dir_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*read_key("p9", KeyKind::Client), "ptlc_9");
}

}  // namespace
