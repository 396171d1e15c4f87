#pragma once
// A configuration to back up: a data directory and an in-memory vault filled with panels, keys, layouts,
// shortcuts, settings, an alert book with webhook URLs and automations; and backup files built with a
// chosen cost, so that tests of the reader need not pay the export's 64 MiB derivation each time.
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "alerts/book.h"
#include "automations/automation.h"
#include "backup/backup.h"
#include "backup/format.h"
#include "store/data_dir.h"
#include "store/memory_vault.h"
#include "store/panels.h"
#include "store/vault.h"
#include "support/temp_dir.h"

namespace vorn::test {

inline constexpr const char* kPass = "correct horse battery";
inline constexpr Cost kCheapCost{8, 1, 1};
inline const std::string kDiscordUrl = "https://discord.com/api/webhooks/123456789012345678/hook-secret";

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A sealed file's text for a bundle's JSON, with every envelope field open to change.
struct FileSpec {
  std::string plaintext;
  std::string passphrase = kPass;
  Cost cost = kCheapCost;
  std::string salt = std::string(16, 's');
  std::string nonce = std::string(24, 'n');
  std::string aad = backup_aad();
};

inline std::string sealed_file(const FileSpec& s) {
  auto key = derive_backup_key(s.passphrase, s.salt, s.cost);
  EXPECT_TRUE(key) << key.error();
  // Sealed here rather than by seal_backup, so that a test can choose the associated data.
  std::string sealed(s.plaintext.size() + kBackupTagBytes, '\0');
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(sealed.data()), &n,
      reinterpret_cast<const unsigned char*>(s.plaintext.data()), s.plaintext.size(),
      reinterpret_cast<const unsigned char*>(s.aad.data()), s.aad.size(), nullptr,
      reinterpret_cast<const unsigned char*>(s.nonce.data()), key->data());
  Envelope e{"vorn-backup",
             1,
             "argon2id",
             s.cost,
             base64_encode(s.salt),
             "xchacha20poly1305",
             base64_encode(s.nonce),
             base64_encode(sealed)};
  return *write_envelope(e);
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path / "data";
    set_data_dir_override(dir_);
    vault_ = std::make_shared<MemoryVault>();
    set_vault(vault_);
  }
  void TearDown() override {
    set_data_dir_override(std::nullopt);
    set_vault(nullptr);
  }

  // Two panels (the second with an admin key), a layout and a shortcut book for the first, settings, one
  // rule with one webhook and its URL, one automation on that rule.
  void fill() {
    write_file(dir_ / "panels.json",
               panels_file_text({{"p1", "Alpha", "https://a.example", false},
                                 {"p2", "Beta", "https://b.example:8443/panel", true}}));
    ASSERT_TRUE(store_key("p1", KeyKind::Client, "ptlc_alpha"));
    ASSERT_TRUE(store_key("p2", KeyKind::Client, "ptlc_beta"));
    ASSERT_TRUE(store_key("p2", KeyKind::Admin, "ptla_beta"));
    write_file(
        dir_ / "layout-p1.json",
        R"({"folders":[{"id":"f1","name":"Prod","collapsed":true,"servers":["abc"],"color":"#112233"}],)"
        R"("hidden":["zzz"]})");
    write_file(dir_ / "shortcuts-p1.json",
               R"({"servers":{"abc":[{"id":"s1","label":"Save","commands":["save-all"],"confirm":true}]}})");
    write_file(dir_ / "settings.json", R"({"notify_stopped":false,"muted":["p1/abc"],"language":"en"})");
    write_file(
        dir_ / "alerts.json",
        R"({"rules":[{"id":"r1","name":"Arrêt","metric":"stopped","all_servers":true,"webhooks":["w1"]}],)"
        R"("webhooks":[{"id":"w1","name":"Salon","kind":"discord","hint":"discord.com/api/webhooks/1…"}]})");
    ASSERT_TRUE(store_key("w1", KeyKind::Webhook, kDiscordUrl));
    write_file(dir_ / "automations.json",
               R"([{"id":"a1","name":"Relance","trigger":{"kind":"alert","ruleId":"r1"},)"
               R"("steps":[{"kind":"notify","message":"Redémarrage"}]}])");
  }

  std::string data(const std::string& name) const { return read_file(dir_ / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  std::string backup_path(const std::string& name = "save.vorn") const { return (tmp_.path / name).string(); }

  // Starts over with an empty data directory and vault, as a new machine.
  void new_machine() {
    dir_ = tmp_.path / ("data" + std::to_string(++machines_));
    set_data_dir_override(dir_);
    vault_ = std::make_shared<MemoryVault>();
    set_vault(vault_);
  }

  TempDir tmp_;
  std::filesystem::path dir_;
  std::shared_ptr<MemoryVault> vault_;
  int machines_ = 0;
};

}  // namespace vorn::test
