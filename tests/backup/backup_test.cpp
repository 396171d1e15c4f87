// Export and import of a whole configuration, through the blocking jobs and through the commands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <set>

#include "alerts/state.h"
#include "automations/runner.h"
#include "bridge/dispatcher.h"
#include "fixture.h"
#include "monitor/monitor.h"
#include "store/layout.h"
#include "store/settings.h"
#include "support/dead_folder.h"
#include "support/test_app.h"
#include "util/idle.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// A vault whose writes start failing after a number of successful ones.
class FailingVault : public MemoryVault {
 public:
  // good_writes is the number of set calls that succeed. Every later set returns Failed with
  // "disque plein", and reads and deletions are left as they are.
  explicit FailingVault(int good_writes) : left_(good_writes) {}
  Answer set(const std::string& user, const std::string& secret) override {
    // The counter is decremented on every call, so with 2 the first two writes pass and the third
    // fails.
    if (left_-- <= 0) return {Status::Failed, "disque plein"};
    return MemoryVault::set(user, secret);
  }

 private:
  int left_;
};

// The bundle a file carries, opened with the format's own pieces.
json bundle_of(const std::string& path, const std::string& passphrase = kPass) {
  // Reverses an export by hand: it parses the envelope, derives the key from the passphrase with
  // the envelope's own salt and cost, opens the data with its nonce and parses the plaintext as
  // JSON. EXPECT_TRUE records a failure but does not stop the test.
  auto env = read_envelope(read_file(path));
  EXPECT_TRUE(env);
  auto key = derive_backup_key(passphrase, *base64_decode(env->salt), env->cost);
  auto plain = open_backup(*base64_decode(env->data), *key, *base64_decode(env->nonce));
  EXPECT_TRUE(plain);
  return json::parse(plain->view());
}

std::string minimal_bundle(const std::string& panels = "[]", const std::string& rest = "") {
  // rest is spliced in just before the closing brace, so it must start with a comma, as in
  // `,"alerts":{...}`.
  return R"({"app_version":"1.0.1","created_unix":1,"panels":)" + panels + rest + "}";
}

std::string panel_json(const std::string& id, const std::string& name, const std::string& url,
                       const std::string& keys = "") {
  // Every profile built here says has_admin true whatever keys it carries. keys is spliced in
  // after the profile and must start with a comma. The layout hides "h-<id>", which lets a test
  // see that a layout was imported.
  return R"({"profile":{"id":")" + id + R"(","name":")" + name + R"(","base_url":")" + url +
         R"(","has_admin":true})" + keys + R"(,"layout":{"folders":[],"hidden":["h-)" + id +
         R"("]},"shortcuts":{"servers":{}}})";
}

class BackupJobs : public BackupTest {
 protected:
  Result<ImportCounts> import_text(const std::string& text, const std::string& passphrase = kPass) {
    // The text is always written to the same "in.vorn" under the backup folder, and it is imported
    // into the live data directory dir_.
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
  // The file is written under a temporary name and then renamed, so the ".tmp" name must not
  // remain after a success.
  auto counts = export_bundle(dir_, kPass, backup_path());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(export_reply(*counts), R"({"panels":2,"withoutKey":0})");
  EXPECT_FALSE(std::filesystem::exists(backup_path() + ".tmp"));

  std::string file = read_file(backup_path());
  // None of the keys, the webhook secret or the automation name may appear in the file's bytes,
  // since the whole bundle is encrypted.
  for (auto secret : {"ptlc_alpha", "ptla_beta", "hook-secret", "Relance"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  json b = bundle_of(backup_path());
  EXPECT_EQ(b["app_version"], "1.0.1");
  // Only the second panel has an admin key, so the first carries null. The second panel's layout
  // comes out as empty folders and an empty hidden list.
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
  // The second panel's layout file is written on import, even though its layout is empty.
  EXPECT_TRUE(exists("layout-p2.json"));
  (void)before;
}

TEST_F(BackupJobs, ExportCountsMissingKeysAndDropsAMissingAdminKey) {
  fill();
  // One key of each kind is removed before the export, and the test checks which of them the
  // bundle still reports.
  delete_key("p1", KeyKind::Client);
  delete_key("p2", KeyKind::Admin);
  delete_key("w1", KeyKind::Webhook);
  auto counts = export_bundle(dir_, kPass, backup_path());
  ASSERT_TRUE(counts) << counts.error();
  // Only one panel is counted as without a key, although one key was removed from each panel.
  EXPECT_EQ(counts->without_key, 1u);
  json b = bundle_of(backup_path());
  EXPECT_EQ(b["panels"][0]["client_key"], nullptr);
  EXPECT_EQ(b["panels"][1]["admin_key"], nullptr);
  // A panel whose admin key is missing leaves with has_admin false, whatever its stored profile
  // said. The alert book still lists its webhook even though its URL is gone.
  EXPECT_EQ(b["panels"][1]["profile"]["has_admin"], false);
  EXPECT_EQ(b["webhook_urls"], json::object());
  EXPECT_EQ(b["alerts"]["webhooks"].size(), 1u);
}

TEST_F(BackupJobs, ExportWithoutAnythingAndTwoExportsDiffer) {
  // An empty data directory still exports a valid bundle, with an empty panel list, an empty book,
  // no automations and a settings object.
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
  // Each export draws a new salt and nonce, so two exports of the same data differ in every
  // encrypted field. The cost written is m_kib 65536, t 3, p 1.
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
  // The length is counted in characters, not bytes: nine "é" (18 bytes) is refused while ten is
  // accepted, and ten spaces are accepted too.
  for (auto& c : cases) {
    auto r = export_bundle(dir_, c.passphrase, backup_path());
    EXPECT_EQ(r ? "ok" : r.error(), c.ok ? "ok" : "Le mot de passe doit faire au moins 10 caractères")
        << c.passphrase;
  }
  // Reading comes first: a damaged panel list is told before a short passphrase.
  write_file(dir_ / "panels.json", "{");
  // The damaged panels.json is reported even with a 5-character passphrase, since reading the data
  // comes before the length rule.
  auto r = export_bundle(dir_, "short", backup_path());
  EXPECT_EQ(r.error().rfind("panels.json illisible : ", 0), 0u) << r.error();
}

TEST_F(BackupJobs, ExportStopsOnADamagedLayoutAndWritesNothing) {
  fill();
  write_file(dir_ / "layout-p2.json", "[1]");
  // A layout that is JSON but not an object stops the whole export, and the target file is never
  // created.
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
  // With all three files unreadable, each travels as null. webhook_urls is empty because the book
  // it would follow could not be read.
  EXPECT_EQ(b["settings"], nullptr);
  EXPECT_EQ(b["alerts"], nullptr);
  EXPECT_EQ(b["automations"], nullptr);
  EXPECT_EQ(b["webhook_urls"], json::object());

  new_machine();
  fill();
  // The new machine's own files are captured before the import, and each must come back byte for
  // byte, since null parts are skipped.
  const std::string kept[] = {data("settings.json"), data("alerts.json"), data("automations.json")};
  ASSERT_TRUE(import_bundle(backup_path(), kPass, dir_));
  EXPECT_EQ(data("settings.json"), kept[0]);
  EXPECT_EQ(data("alerts.json"), kept[1]);
  EXPECT_EQ(data("automations.json"), kept[2]);
}

TEST_F(BackupJobs, ExportWriteFailures) {
  // A folder that does not exist is not created.
  auto r = export_bundle(dir_, kPass, (tmp_.path / "nowhere" / "x.vorn").string());
  // The error text carries the system's message, and the missing folder is not created.
  EXPECT_EQ(r.error(), "Écriture impossible : No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path / "nowhere"));
  // A rename over a non-empty directory fails: the temporary file goes, the directory stays.
  std::filesystem::create_directories(tmp_.path / "full.vorn" / "x");
  r = export_bundle(dir_, kPass, (tmp_.path / "full.vorn").string());
  EXPECT_EQ(r.error().rfind("Écriture impossible : ", 0), 0u);
  // No file whose name starts with "full.vorn." may remain in tmp_.path after the failed rename.
  for (auto& e : std::filesystem::directory_iterator(tmp_.path))
    EXPECT_EQ(e.path().filename().string().rfind("full.vorn.", 0), std::string::npos) << e.path();
  // An existing file is replaced whole.
  write_file(backup_path(), std::string(100000, 'x'));
  // A target of 100000 bytes is replaced by a complete envelope, and nothing of the old content
  // remains readable as junk.
  ASSERT_TRUE(export_bundle(dir_, kPass, backup_path()));
  EXPECT_TRUE(read_envelope(read_file(backup_path())));
}

TEST_F(BackupJobs, ExportTakesTheLongestFileNames) {
  // The name is 255 bytes, the longest single name that file systems with a 255-byte name limit
  // accept. A temporary name made by adding a suffix to it would not fit there.
  const std::string name = std::string(250, 'n') + ".vorn";
  auto r = export_bundle(dir_, kPass, backup_path(name));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(read_envelope(read_file(backup_path(name))));
}

// The temporary file is the export's own: a link, or a file of the user's, under the name "<target>.tmp"
// is neither written through nor lost.
TEST_F(BackupJobs, ExportNeverWritesThroughALinkOrOverAFileBesideTheTarget) {
  const auto out = tmp_.path / "out";
  write_file(out / "victim.txt", "precious");
  // A symbolic link to a user file and an unrelated file already sit under the "<target>.tmp"
  // names before the exports run.
  std::filesystem::create_symlink(out / "victim.txt", out / "save.vorn.tmp");
  write_file(out / "other.vorn.tmp", "mine");
  ASSERT_TRUE(export_bundle(dir_, kPass, (out / "save.vorn").string()));
  ASSERT_TRUE(export_bundle(dir_, kPass, (out / "other.vorn").string()));
  EXPECT_EQ(read_file(out / "victim.txt"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(out / "save.vorn.tmp"));
  EXPECT_EQ(read_file(out / "other.vorn.tmp"), "mine");
  for (auto name : {"save.vorn", "other.vorn"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(out / name)) << name;
    EXPECT_TRUE(read_envelope(read_file(out / name))) << name;
  }
  // The folder must end with exactly the five names: the two exports leave no temporary file of
  // their own.
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(out)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"victim.txt", "save.vorn.tmp", "other.vorn.tmp", "save.vorn",
                                          "other.vorn"}));
}

TEST_F(BackupJobs, ImportTamperTable) {
  const std::string plain = minimal_bundle();
  const std::string good = sealed_file({plain});
  ASSERT_EQ(import_message(good), "ok");
  auto env = *read_envelope(good);
  // with copies the valid envelope, applies one change and serializes it again, so each case
  // differs from the good file in one field only.
  auto with = [&](auto change) {
    Envelope e = env;
    change(e);
    return *write_envelope(e);
  };
  std::string data = *base64_decode(env.data);
  // One ciphertext byte is flipped (xor 0x20) and then re-encoded, so the data stays valid base64
  // but no longer matches its tag.
  data[3] = static_cast<char>(data[3] ^ 0x20);
  std::string one_char = good;
  // One character of the serialized file just before its last quote is switched between 'A' and
  // 'B', which leaves the file's text structure intact.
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
  // Each case checks which stage refuses the file: the envelope's shape, the format and version
  // names, base64 and length checks, key derivation, the tag, and finally the bundle's own shape.
  // The array form with eight values is accepted, while a ninth value is refused.
  for (auto& c : cases) EXPECT_EQ(import_message(c.text), c.message) << c.name;
  // A wrong passphrase and an empty one give the same message as a modified file.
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
  // The maxima shown are m_kib 262144, t 10 and p 8. One step past any of them is refused before
  // the hash runs. The hash's own minimums (here 15 KiB for 2 lanes, and t 0) come back as
  // "invalides" with the hash's message.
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
  // The file is padded with spaces up to exactly kMaxBackupFileBytes, and the import still
  // succeeds. One more byte makes it too large.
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
  // A local panel exists before the import and stays first. The imported panels are appended after
  // it.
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

  // The same file again updates both panels, adds nothing and leaves panels.json byte-identical.
  auto again = import_text(file);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(import_reply(*again), R"({"added":0,"updated":2})");
  EXPECT_EQ(data("panels.json"), first);

  // A bundle with no panels removes nothing: panels missing from the file are kept as they are.
  auto empty = import_text(sealed_file({minimal_bundle()}));
  EXPECT_EQ(import_reply(*empty), R"({"added":0,"updated":0})");
  EXPECT_EQ(data("panels.json"), first);
}

TEST_F(BackupJobs, ImportValidatesEverythingBeforeTheFirstWrite) {
  // ok_panel is valid and comes first in every bundle, so these cases show that one bad entry
  // later in the file prevents even the good panel from being written.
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
  // Every case must fail with nothing written: no panels.json, no layout for p1 and no key for p1.
  // The last case only checks the refusal, not its message.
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
  // The file carries no book here, so an automation's rule is checked against the local
  // alerts.json, which holds "local-r".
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
  // p1 moves to another host without carrying keys, so both of its stored keys are deleted. p2
  // differs only by a trailing slash, counts as the same address, and keeps both keys.
  auto r = import_text(sealed_file({minimal_bundle("[" + panel_json("p1", "A", "https://evil.example") + "," +
                                                   panel_json("p2", "B", "https://b.example/") + "]")}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(read_key("p1", KeyKind::Client));
  EXPECT_FALSE(read_key("p1", KeyKind::Admin));
  EXPECT_EQ(*read_key("p2", KeyKind::Client), "ptlc_p2");
  EXPECT_EQ(*read_key("p2", KeyKind::Admin), "ptla_p2");
  auto panels = *load_panels(dir_);
  // Both panels come out with has_admin false, since neither file entry carries an admin key, even
  // though p2 keeps its stored admin key.
  EXPECT_EQ(panels[0], (PanelProfile{"p1", "A", "https://evil.example", false}));
  EXPECT_EQ(panels[1], (PanelProfile{"p2", "B", "https://b.example", false}));
}

// A vault that refuses its write or deletion number `refuse_at` (counted from 0), and may act on the files
// after each one that went through, so that a test can stop an import at any of its steps.
class StepVault : public MemoryVault {
 public:
  Answer get(const std::string& user) override {
    // Reads of the `unreadable` user fail as Unavailable. This also affects holds and any read the
    // import makes to save a present value.
    if (user == unreadable) return {Status::Unavailable, "délai dépassé"};
    return MemoryVault::get(user);
  }
  Answer set(const std::string& user, const std::string& secret) override {
    // steps grows on every set and erase, even a refused one, so refuse_at numbers vault changes
    // in the order the import makes them.
    if (steps++ == refuse_at) return {Status::Failed, "refus"};
    Answer a = MemoryVault::set(user, secret);
    // after runs only once a change has gone through, so a hook sees the vault and files as they
    // stand after that step.
    if (after) after();
    return a;
  }
  Answer erase(const std::string& user) override {
    if (steps++ == refuse_at) return {Status::Unavailable, "refus"};
    Answer a = MemoryVault::erase(user);
    if (after) after();
    return a;
  }
  bool holds(const std::string& user) { return get(user).status == Status::Ok; }

  // refuse_at of -1 never matches, since steps starts at 0 and only grows.
  int refuse_at = -1;
  int steps = 0;
  std::string unreadable;  // a user name whose entry cannot be read
  std::function<void()> after;
};

// A panel moves to a new address with new keys, another keeps its address with a new client key, two are
// new (one with a key, where an earlier import left a stale key under its id; one without keys). Whatever
// step of the import fails, and so wherever a crash stops it, a request can only ever send a key to the
// address it was given for.
class ImportOrder : public BackupJobs {
 protected:
  void local() {
    // Before the import, p1 is at old.example with client and admin keys, p2 at two.example with a
    // client key, and a stale key sits under "p3" with no panel listed.
    write_file(dir_ / "panels.json", panels_file_text({{"p1", "A", "https://old.example", true},
                                                       {"p2", "B", "https://two.example", false}}));
    ASSERT_TRUE(store_key("p1", KeyKind::Client, "k1-old"));
    ASSERT_TRUE(store_key("p1", KeyKind::Admin, "a1-old"));
    ASSERT_TRUE(store_key("p2", KeyKind::Client, "k2-old"));
    ASSERT_TRUE(store_key("p3", KeyKind::Client, "k3-stale"));
  }
  std::string file() {
    // In the file, p1 moves to new.example with new keys, p2 keeps its address with a new client
    // key, p3 is new with a key, and p4 is new with none.
    return sealed_file({minimal_bundle(
        "[" + panel_json("p1", "A", "https://new.example", R"(,"client_key":"k1-new","admin_key":"a1-new")") +
        "," + panel_json("p2", "B", "https://two.example", R"(,"client_key":"k2-new")") + "," +
        panel_json("p3", "C", "https://three.example", R"(,"client_key":"k3-new")") + "," +
        panel_json("p4", "D", "https://four.example") + "]")});
  }
  // Every (address, key) that a request could send now: each profile of panels.json with what the vault
  // holds under its id, the admin key whatever has_admin says.
  std::set<std::pair<std::string, std::string>> readable_pairs() {
    // Both kinds are read for every listed panel, whatever has_admin says, since a stored admin
    // key could be sent by a request.
    std::set<std::pair<std::string, std::string>> out;
    auto panels = load_panels(dir_);
    if (!panels) return out;
    for (auto& p : *panels)
      for (KeyKind kind : {KeyKind::Client, KeyKind::Admin})
        if (auto key = read_key(p.id, kind)) out.insert({p.base_url, *key});
    return out;
  }
  // The keys may be read with the addresses they were given for, and the file's keys only once their panel
  // is in panels.json.
  void expect_sound(const std::string& what) {
    // Each old key is allowed only with its old address and each new key only with its new one.
    // k3-stale is never allowed with three.example, so the stale key must be gone before p3 is
    // listed.
    const std::set<std::pair<std::string, std::string>> allowed = {
        {"https://old.example", "k1-old"},  {"https://old.example", "a1-old"},
        {"https://new.example", "k1-new"},  {"https://new.example", "a1-new"},
        {"https://two.example", "k2-old"},  {"https://two.example", "k2-new"},
        {"https://three.example", "k3-new"}};
    for (auto& pair : readable_pairs())
      EXPECT_TRUE(allowed.count(pair)) << what << ": " << pair.first << " with " << pair.second;
    auto panels = load_panels(dir_);
    ASSERT_TRUE(panels) << what;
    bool p3_listed = std::any_of(panels->begin(), panels->end(), [](auto& p) { return p.id == "p3"; });
    // While p3 is not yet in panels.json, its vault entry must be either absent or still the stale
    // key: the new key cannot be stored ahead of the listing.
    if (!p3_listed) {
      auto key = read_key("p3", KeyKind::Client);
      EXPECT_TRUE(!key || *key == "k3-stale") << what << ": a key in the vault for a panel panels.json lacks";
    }
  }
};

TEST_F(ImportOrder, AVaultRefusalAtAnyStepNeverPairsAKeyWithAnotherAddress) {
  const std::string text = file();
  int steps = 0;
  // Each turn refuses one more vault change, counted after the four writes local() makes, until an
  // import goes through. At each failure point the key and address pairs are checked, and 50 turns
  // bounds the loop.
  for (int refuse_at = 0;; ++refuse_at) {
    new_machine();
    auto vault = std::make_shared<StepVault>();
    set_vault(vault);
    local();
    vault->refuse_at = vault->steps + refuse_at;
    const int before = vault->steps;
    auto r = import_text(text);
    std::string what = "refused at step " + std::to_string(refuse_at);
    expect_sound(what);
    if (r) {
      steps = vault->steps - before;
      break;
    }
    // A refused erase reports the vault as unavailable, and a refused write reports that the key
    // could not be saved.
    EXPECT_TRUE(r.error() == "Coffre indisponible : refus" ||
                r.error() == "Impossible d'enregistrer la clé : refus")
        << what << ": " << r.error();
    ASSERT_LT(refuse_at, 50) << "the import never succeeds";
  }
  EXPECT_GT(steps, 0);
  // Once through, each key is with its own address only, and the stale key is gone.
  EXPECT_EQ(readable_pairs(),
            (std::set<std::pair<std::string, std::string>>{{"https://new.example", "k1-new"},
                                                           {"https://new.example", "a1-new"},
                                                           {"https://two.example", "k2-new"},
                                                           {"https://three.example", "k3-new"}}));
}

TEST_F(ImportOrder, FilesThatCannotBeReplacedLeaveEveryKeyWithItsAddress) {
  const std::string text = file();
  // Another panel's layout where a folder stands: nothing of the vault or panels.json has changed yet.
  new_machine();
  local();
  // A folder where p2's layout file goes makes the import fail with the system's message before
  // panels.json or any key changes.
  std::filesystem::create_directories(dir_ / "layout-p2.json" / "x");
  const std::string before = data("panels.json");
  auto r = import_text(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(data("panels.json"), before);
  EXPECT_EQ(*read_key("p1", KeyKind::Client), "k1-old");
  expect_sound("layout");

  // panels.json that cannot be replaced once the keys of the moved and new panels are gone: the panels keep
  // their old addresses, the moved one without keys.
  new_machine();
  auto vault = std::make_shared<StepVault>();
  set_vault(vault);
  local();
  const std::filesystem::path aside = tmp_.path / "panels-aside.json";
  bool swapped = false;
  // Once the vault holds neither p1's two keys nor any p3 key, the hook replaces panels.json with
  // a folder, one time only. The later save of the panel list then fails after those deletions.
  vault->after = [&] {
    if (swapped || vault->holds("p1") || vault->holds("p1:admin") || vault->holds("p3")) return;
    swapped = true;
    std::filesystem::rename(dir_ / "panels.json", aside);
    std::filesystem::create_directories(dir_ / "panels.json" / "x");
  };
  r = import_text(text);
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  // The folder is removed and the original file put back, so the check reads the panel list the
  // failed import left in place.
  std::filesystem::remove_all(dir_ / "panels.json");
  std::filesystem::rename(aside, dir_ / "panels.json");
  expect_sound("panels.json");
  // Only p2's old pairing remains readable. p1 keeps its old address with no keys, and p2's new
  // key is not stored yet.
  EXPECT_EQ(readable_pairs(),
            (std::set<std::pair<std::string, std::string>>{{"https://two.example", "k2-old"}}));
}

// An import that replaces the alert book forgets the URLs of the webhooks it drops, once the book is saved.
TEST_F(BackupJobs, ImportingABookDeletesTheUrlsOfTheWebhooksItDrops) {
  write_file(
      dir_ / "alerts.json",
      R"({"webhooks":[{"id":"w1","name":"Un","kind":"http"},{"id":"w2","name":"Deux","kind":"http"}]})");
  const std::string local_book = data("alerts.json");
  ASSERT_TRUE(store_key("w1", KeyKind::Webhook, "https://h.example/1"));
  ASSERT_TRUE(store_key("w2", KeyKind::Webhook, "https://h.example/2"));
  const std::string text = sealed_file({minimal_bundle(
      "[]",
      R"(,"alerts":{"webhooks":[{"id":"w2","name":"Deux","kind":"http"},{"id":"w3","name":"Trois","kind":"http"}]},)"
      R"("webhook_urls":{"w3":"https://h.example/3"})")});
  // The new URL refused: the book stays, and so do the URLs of its webhooks.
  auto vault = std::make_shared<StepVault>();
  // These two writes advance steps to 2, so refuse_at equal to steps refuses the import's first
  // vault change, the store of w3's URL.
  vault->set("w1:webhook", "https://h.example/1");
  vault->set("w2:webhook", "https://h.example/2");
  vault->refuse_at = vault->steps;
  set_vault(vault);
  auto r = import_text(text);
  ASSERT_FALSE(r);
  // The refused URL leaves the local book and w1's URL untouched, since dropped webhooks lose
  // their URLs only once the book is saved.
  EXPECT_EQ(data("alerts.json"), local_book);
  EXPECT_EQ(*read_key("w1", KeyKind::Webhook), "https://h.example/1");

  // The fixture's vault holds w1 and w2 from store_key above. With it the import succeeds: w1's
  // URL is deleted, w2's kept and w3's stored.
  set_vault(vault_);
  r = import_text(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(read_key("w1", KeyKind::Webhook));
  EXPECT_EQ(*read_key("w2", KeyKind::Webhook), "https://h.example/2");
  EXPECT_EQ(*read_key("w3", KeyKind::Webhook), "https://h.example/3");
}

// An import whose alert book is not saved leaves the vault's webhook URLs as they were: a webhook of the book
// in use that shares an id with one of the file's keeps delivering to its own address.
TEST_F(BackupJobs, AnImportWhoseBookIsNotSavedPutsTheWebhookUrlsBack) {
  const std::string text = sealed_file({minimal_bundle(
      "[]",
      R"(,"alerts":{"webhooks":[{"id":"w1","name":"Un","kind":"http"},{"id":"w3","name":"Trois","kind":"http"}]},)"
      R"("webhook_urls":{"w1":"https://backup.example/1","w3":"https://backup.example/3"})")});
  struct Case {
    const char* what;
    int refuse_at;      // the vault's write refused, -1 for none
    bool book_blocked;  // a folder stands where alerts.json goes
    std::string message;
    std::string unreadable = {};
  } cases[] = {
      {"the book's file", -1, true, "Is a directory (os error 21)"},
      {"the second URL", 1, false, "Impossible d'enregistrer la clé : refus"},
      {"the second URL's present value", -1, false, "Coffre indisponible : délai dépassé", "w3:webhook"},
  };
  for (auto& c : cases) {
    new_machine();
    auto vault = std::make_shared<StepVault>();
    set_vault(vault);
    write_file(dir_ / "alerts.json", R"({"webhooks":[{"id":"w1","name":"Un","kind":"http"}]})");
    const std::string local_book = data("alerts.json");
    ASSERT_TRUE(store_key("w1", KeyKind::Webhook, "https://local.example/1"));
    // refuse_at is set after the setup's own write, so a value of 1 lets the import's first vault
    // change through and refuses its second.
    if (c.refuse_at >= 0) vault->refuse_at = vault->steps + c.refuse_at;
    vault->unreadable = c.unreadable;
    if (c.book_blocked) {
      std::filesystem::remove(dir_ / "alerts.json");
      // The book file is replaced by a folder, so saving the book fails after the URLs have been
      // written.
      std::filesystem::create_directories(dir_ / "alerts.json" / "x");
    }
    auto r = import_text(text);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
    // The read block is lifted before checking, so read_key sees what the vault really holds.
    vault->unreadable.clear();
    // Whatever stopped the import, w1 has its local URL again, although the file carried another
    // one under that id, and w3 has none.
    EXPECT_EQ(*read_key("w1", KeyKind::Webhook), "https://local.example/1") << c.what;
    EXPECT_FALSE(read_key("w3", KeyKind::Webhook)) << c.what;
    if (!c.book_blocked) {
      EXPECT_EQ(data("alerts.json"), local_book) << c.what;
    }
  }
}

// ---- the commands

class BackupCommands : public BackupTest {
 protected:
  void SetUp() override {
    // The monitor and runner are registered with the app so that a successful import can reload
    // settings, the alert book and the automations into them.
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
  // The path is trimmed and given ".vorn" when it has no extension, so "copy" is written as
  // "copy.vorn".
  auto exported = call("export_backup", {{"path", "  " + backup_path("copy") + " "}, {"passphrase", kPass}});
  ASSERT_TRUE(exported.ok) << exported.text;
  EXPECT_EQ(exported.text, R"({"panels":2,"withoutKey":0})");
  EXPECT_TRUE(std::filesystem::exists(backup_path("copy.vorn")));

  new_machine();
  auto imported = call("import_backup", {{"path", backup_path("copy.vorn")}, {"passphrase", kPass}});
  ASSERT_TRUE(imported.ok) << imported.text;
  EXPECT_EQ(imported.text, R"({"added":2,"updated":0})");
  // The running state reflects the imported data, as the monitor's language and alert rules and
  // the runner's automations show, without a restart.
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
  // Without a passphrase argument the call fails, and its text names the missing field.
  auto missing = call("import_backup", {{"path", backup_path()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("passphrase"), std::string::npos);
}

TEST_F(BackupCommands, AFailedImportReloadsNothing) {
  fill();
  ASSERT_TRUE(export_bundle(dir_, kPass, backup_path()));
  new_machine();
  // The vault accepts two writes and fails the third, so the import stops while storing keys.
  set_vault(std::make_shared<FailingVault>(2));
  auto a = call("import_backup", {{"path", backup_path()}, {"passphrase", kPass}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value(), "Impossible d'enregistrer la clé : disque plein");
  // A failed import reloads nothing: settings stay at their defaults, and the rules and
  // automations stay empty.
  EXPECT_EQ(settings_snapshot(*monitor_), Settings{});
  EXPECT_TRUE(alert_book_snapshot(*monitor_->alerts).rules.empty());
  EXPECT_TRUE(automations_snapshot(*runner_).empty());
}

TEST_F(BackupCommands, AFolderThatStopsAnsweringHoldsUpNoOtherWork) {
  fill();
  std::filesystem::path share = tmp_.path / "share";
  std::filesystem::create_directories(share);
  DeadFolder dead(share, false);
  const std::string source = (share / "in.vorn").string();
  ASSERT_TRUE(export_bundle(dir_, kPass, source));
  // The share's server goes away while as many exports and imports as the blocking pool has threads each
  // reach the share: the exports once they have sealed what they write, the imports at once.
  dead.hold();
  // Twice the blocking pool's thread count of calls are sent, one export and one import per turn,
  // all aimed at the held share.
  const std::size_t each = blocking_thread_count();
  std::vector<std::unique_ptr<AnswerBox>> boxes;
  for (std::size_t i = 0; i < each; ++i) {
    for (bool exporting : {true, false}) {
      boxes.push_back(std::make_unique<AnswerBox>());
      std::string path = exporting ? (share / ("out-" + std::to_string(i) + ".vorn")).string() : source;
      handle_call(make_call(app_, exporting ? "export_backup" : "import_backup",
                            {{"path", path}, {"passphrase", kPass}}, *boxes.back()));
    }
  }
  // All of them must be waiting inside the share before the other calls are tried.
  ASSERT_TRUE(dead.wait_for_callers(2 * each));

  // A backup elsewhere and the page's inline commands go on.
  auto exported = call("export_backup", {{"path", backup_path("elsewhere.vorn")}, {"passphrase", kPass}});
  EXPECT_TRUE(exported.ok) << exported.text;
  EXPECT_TRUE(call("list_panels", json::object()).ok);

  // Once the server is back, the waiting ones finish.
  dead.answer();
  // Once the share answers, every held call ends with success, and the first export's output
  // exists.
  for (auto& box : boxes) {
    auto a = box->wait();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok) << a->text;
  }
  EXPECT_TRUE(std::filesystem::exists(share / "out-0.vorn"));
}

// ---- an independent implementation of the format

class IndependentDecoder : public BackupTest {
 protected:
  int run(const std::string& mode, const std::string& in, const std::string& out) {
    // The script path comes from VORN_SOURCE_DIR, or "." when it is unset. The passphrase goes
    // through a file rather than the command line, and the command's exit status is returned, with
    // 0 meaning success.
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
  // The script must decrypt our export and find the first panel's client key and the webhook URL
  // in plain form.
  ASSERT_EQ(run("open", backup_path(), opened), 0);
  json b = json::parse(read_file(opened));
  EXPECT_EQ(b["panels"][0]["client_key"], "ptlc_alpha");
  EXPECT_EQ(b["webhook_urls"]["w1"], kDiscordUrl);

  const std::string plain = (tmp_.path / "plain.json").string();
  write_file(
      plain,
      minimal_bundle("[" + panel_json("p9", "Neuf", "https://n.example", R"(,"client_key":"ptlc_9")") + "]"));
  // The script seals its own bundle, and our import must open it on a new machine and store the
  // carried key.
  ASSERT_EQ(run("seal", plain, backup_path("theirs.vorn")), 0);
  new_machine();
  auto r = import_bundle(backup_path("theirs.vorn"), kPass, dir_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*read_key("p9", KeyKind::Client), "ptlc_9");
}

}  // namespace
