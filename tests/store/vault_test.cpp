/*
 * Checks the key store functions against a memory vault installed as the global vault. Each
 * entry's user name comes from the id and, except for client keys, a suffix for the kind. The
 * helpers turn each result into either "=" plus the secret or the error text, so one string
 * comparison covers both outcomes.
 */
#include <gtest/gtest.h>

#include "store/memory_vault.h"
#include "store/vault.h"

using namespace vorn;

namespace {

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override { set_vault(mem_); }
  void TearDown() override { set_vault(nullptr); }
  // The "=" prefix keeps a stored secret from being mistaken for an error message.
  std::string read(std::string_view id, KeyKind kind) {
    auto r = read_key(id, kind);
    return r ? "=" + *r : r.error();
  }
  std::string store(std::string_view id, KeyKind kind, std::string_view secret) {
    auto r = store_key(id, kind, secret);
    return r ? "ok" : r.error();
  }
  std::shared_ptr<MemoryVault> mem_ = std::make_shared<MemoryVault>();
};

TEST_F(VaultTest, EntriesAreNamedByIdAndKind) {
  EXPECT_EQ(vault_user("p1", KeyKind::Client), "p1");
  EXPECT_EQ(vault_user("p1", KeyKind::Admin), "p1:admin");
  EXPECT_EQ(vault_user("w1", KeyKind::Webhook), "w1:webhook");

  EXPECT_EQ(read("p1", KeyKind::Admin), "Clé API introuvable dans le coffre : No matching credential found");
  EXPECT_EQ(store("p1", KeyKind::Client, "ptlc_one"), "ok");
  EXPECT_EQ(store("p1", KeyKind::Client, "ptlc_two"), "ok");
  EXPECT_EQ(store("p1", KeyKind::Admin, "ptla_é€😀"), "ok");
  EXPECT_EQ(store("p1", KeyKind::Webhook, "https://example.invalid/hook"), "ok");
  // There are three entries, p1, p1:admin and p1:webhook; the second client store replaced the
  // first rather than adding one.
  EXPECT_EQ(mem_->size(), 3u);
  EXPECT_EQ(read("p1", KeyKind::Client), "=ptlc_two");
  EXPECT_EQ(read("p1", KeyKind::Admin), "=ptla_é€😀");

  // The second delete of the same key only shows that deleting a missing entry is silent.
  delete_key("p1", KeyKind::Admin);
  delete_key("p1", KeyKind::Admin);  // never written any more: no effect, no report
  delete_key("never", KeyKind::Client);
  EXPECT_EQ(read("p1", KeyKind::Client), "=ptlc_two");
  EXPECT_EQ(read("p1", KeyKind::Admin), "Clé API introuvable dans le coffre : No matching credential found");

  ASSERT_EQ(store("p1", KeyKind::Admin, "a"), "ok");
  delete_panel_keys("p1");
  // delete_panel_keys removed the client and admin entries but left the webhook entry, which is
  // still readable below.
  EXPECT_EQ(mem_->size(), 1u);
  EXPECT_EQ(read("p1", KeyKind::Webhook), "=https://example.invalid/hook");
}

// The secret limit counts UTF-16 code units: 640 emoji make exactly 1280, so adding "k" fails,
// while 640 'k' plus 640 "é" make 1280 units in 1920 bytes and pass.
TEST_F(VaultTest, LimitsOfThePlatformStoreAreKept) {
  // 1280 UTF-16 code units pass, 1281 fail; a character above U+FFFF counts two.
  const std::string too_long =
      "Impossible d'enregistrer la clé : Value of 'password encoded as UTF-16' is longer than the platform "
      "limit of 2560 chars";
  std::string emoji;
  for (int i = 0; i < 640; ++i) emoji += "😀";
  struct Case {
    std::string secret;
    std::string answer;
  } cases[] = {
      {std::string(1280, 'k'), "ok"},
      {std::string(1281, 'k'), too_long},
      {emoji, "ok"},
      {emoji + "k", too_long},
      {std::string(1280 / 2, 'k') +
           [] {
             std::string s;
             for (int i = 0; i < 640; ++i) s += "é";  // two bytes, one code unit
             return s;
           }(),
       "ok"},
  };
  for (auto& c : cases) {
    // The byte size is streamed so that a failing row can be identified.
    EXPECT_EQ(store("p", KeyKind::Client, c.secret), c.answer) << c.secret.size();
    if (c.answer == "ok") {
      EXPECT_EQ(read("p", KeyKind::Client), "=" + c.secret);
    }
  }
  // A refused secret leaves the stored one.
  EXPECT_EQ(read("p", KeyKind::Client), "=" + cases[4].secret);

  // User names of at most 513 bytes.
  const std::string user_long =
      "Coffre indisponible : Value of 'user' is longer than the platform limit of 513 chars";
  EXPECT_EQ(store(std::string(513, 'a'), KeyKind::Client, "k"), "ok");
  EXPECT_EQ(store(std::string(514, 'a'), KeyKind::Client, "k"), user_long);
  // 508 bytes plus ":admin" make 514, so the suffix counts toward the 513-byte user limit.
  EXPECT_EQ(store(std::string(508, 'a'), KeyKind::Admin, "k"), user_long);  // 508 + ":admin"
  // Reads check the user length too, and report it as an unavailable vault.
  EXPECT_EQ(read(std::string(514, 'a'), KeyKind::Client), user_long);
}

// While the vault is unavailable, reading both a stored key and a missing key gives the
// unavailability error, never "not found", and a store is refused. Afterwards the stored key is
// still there. With no vault at all, the message differs.
TEST_F(VaultTest, AnUnavailableVaultIsToldApartFromAMissingKey) {
  ASSERT_EQ(store("p1", KeyKind::Client, "k"), "ok");
  mem_->set_unavailable("Couldn't access platform storage: the keyring is locked");
  EXPECT_EQ(read("p1", KeyKind::Client),
            "Coffre indisponible : Couldn't access platform storage: the keyring is locked");
  EXPECT_EQ(read("p2", KeyKind::Client),
            "Coffre indisponible : Couldn't access platform storage: the keyring is locked");
  EXPECT_EQ(store("p1", KeyKind::Admin, "k"),
            "Coffre indisponible : Couldn't access platform storage: the keyring is locked");
  delete_panel_keys("p1");  // ignored
  mem_->set_unavailable(std::nullopt);
  EXPECT_EQ(read("p1", KeyKind::Client), "=k");

  set_vault(nullptr);
  EXPECT_EQ(read("p1", KeyKind::Client),
            "Coffre indisponible : Couldn't access platform storage: no credential store is set up");
}

}  // namespace
