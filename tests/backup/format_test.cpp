// The backup format: path rule, key derivation, strict Base64, the envelope's text, sealing and the bundle.
#include <gtest/gtest.h>

#include "backup/format.h"
#include "fixture.h"

using namespace vorn;
using namespace vorn::test;

namespace {

TEST(BackupPath, Rules) {
  TempDir tmp;
  std::string folder = tmp.path.string();
  struct Case {
    std::string path;
    std::string export_answer;  // path, or the message
    // export_answer and import_answer each hold the expected path when the check succeeds, or the
    // expected message when it fails.
    std::string import_answer;
  } cases[] = {
      {"  /x/save.vorn \t", "/x/save.vorn", "/x/save.vorn"},
      {"/x/SAVE.VORN", "/x/SAVE.VORN", "/x/SAVE.VORN"},
      {"/x/save.Vorn", "/x/save.Vorn", "/x/save.Vorn"},
      {"/x/a.b.vorn", "/x/a.b.vorn", "/x/a.b.vorn"},
      {"/x/save", "/x/save.vorn", "Le fichier de sauvegarde doit avoir l'extension .vorn"},
      {"/x.d/save", "/x.d/save.vorn", "Le fichier de sauvegarde doit avoir l'extension .vorn"},
      {"/x/.vorn", "/x/.vorn.vorn", "Le fichier de sauvegarde doit avoir l'extension .vorn"},
      {"/x/save.", "Le fichier de sauvegarde doit avoir l'extension .vorn",
       "Le fichier de sauvegarde doit avoir l'extension .vorn"},
      {"/x/save.json", "Le fichier de sauvegarde doit avoir l'extension .vorn",
       "Le fichier de sauvegarde doit avoir l'extension .vorn"},
      {"/x/save.vorn2", "Le fichier de sauvegarde doit avoir l'extension .vorn",
       "Le fichier de sauvegarde doit avoir l'extension .vorn"},
      {"/x/missing/", "Chemin de fichier invalide", "Le fichier de sauvegarde doit avoir l'extension .vorn"},
      {"", "Chemin de fichier invalide", "Chemin de fichier invalide"},
      {"   ", "Chemin de fichier invalide", "Chemin de fichier invalide"},
      {folder, "Chemin de fichier invalide", "Chemin de fichier invalide"},
  };
  // Each path is checked in both modes. For example, "/x/save" gives "/x/save.vorn" on export but
  // the extension message on import. "/x/.vorn" counts as having no extension, so export appends
  // one. In "/x.d/save" only the dot in the last component matters. Surrounding spaces and tabs
  // are trimmed.
  for (auto& c : cases) {
    for (bool add : {true, false}) {
      auto r = check_backup_path(c.path, add);
      const std::string& want = add ? c.export_answer : c.import_answer;
      // Folding success and failure into one string lets a single table entry describe either
      // outcome.
      EXPECT_EQ(r ? *r : r.error(), want) << "path \"" << c.path << "\" export " << add;
    }
  }
  // A directory named like a backup is still a directory.
  std::filesystem::create_directories(tmp.path / "d.vorn");
  // Even with the .vorn extension, an existing directory gets the invalid-path message, like the
  // temp folder in the table.
  EXPECT_EQ(check_backup_path((tmp.path / "d.vorn").string(), true).error(), "Chemin de fichier invalide");
}

// The first case that breaks a rule fixes which message comes out. {7,0,0} breaks memory, time and
// lanes, yet reports memory, so memory is checked before the other two. Memory is judged against
// the lane count: 15 KiB with 2 lanes fails while 16 KiB with 2 lanes passes, as does 8 KiB with 1
// lane.
TEST(BackupKey, CostRulesInOrder) {
  const std::string salt(16, 'x');
  struct Case {
    Cost cost;
    // When the message is empty, the loop also checks that the key is 32 bytes long.
    std::string message;  // empty: derived
  } cases[] = {
      {{7, 1, 1}, "Paramètres de dérivation invalides : Memory cost is too small"},
      {{7, 0, 0}, "Paramètres de dérivation invalides : Memory cost is too small"},
      {{8, 1, 0}, "Paramètres de dérivation invalides : Too few lanes"},
      {{1u << 30, 1, 0x1000000}, "Paramètres de dérivation invalides : Too many lanes"},
      {{15, 1, 2}, "Paramètres de dérivation invalides : Memory cost is too small"},
      {{16, 0, 2}, "Paramètres de dérivation invalides : Time cost is too small"},
      {{8, 1, 1}, ""},
      {{16, 1, 2}, ""},
  };
  for (auto& c : cases) {
    auto r = derive_backup_key("passphrase", salt, c.cost);
    // Mapping success to an empty string lets one comparison cover both outcomes, and the cost
    // fields are printed to name the failing case.
    EXPECT_EQ(r ? std::string() : r.error(), c.message) << c.cost.m_kib << " " << c.cost.t << " " << c.cost.p;
    if (r) {
      // 32 bytes is the XChaCha20-Poly1305 key size that sealing needs.
      EXPECT_EQ(r->size(), 32u);
    }
  }
  // A short salt is refused with a different prefix from the cost errors. Eight bytes is accepted,
  // half the 16 the fixture uses.
  EXPECT_EQ(derive_backup_key("passphrase", "1234567", kCheapCost).error(),
            "Dérivation de la clé impossible : Salt is too short");
  EXPECT_TRUE(derive_backup_key("passphrase", "12345678", kCheapCost));
}

// The passphrase bytes are used exactly as given, with no trimming. The same inputs give the same
// key, while added spaces or another salt give a different key.
TEST(BackupKey, PassphraseBytesAsGiven) {
  const std::string salt(16, 'x');
  auto plain = derive_backup_key("mot de passe", salt, kCheapCost);
  auto spaced = derive_backup_key(" mot de passe ", salt, kCheapCost);
  auto again = derive_backup_key("mot de passe", salt, kCheapCost);
  auto other_salt = derive_backup_key("mot de passe", std::string(16, 'y'), kCheapCost);
  ASSERT_TRUE(plain && spaced && again && other_salt);
  EXPECT_EQ(plain->view(), again->view());
  EXPECT_NE(plain->view(), spaced->view());
  EXPECT_NE(plain->view(), other_salt->view());
}

// Pinning the output against a fixed vector catches any change of algorithm, version or field
// order in derive_backup_key. Here {64, 2, 1} fills m_kib, t and p in that order.
TEST(BackupKey, KnownAnswer) {
  // Argon2id v0x13 of "password" with salt "somesaltsomesalt", 64 KiB, 2 passes, 1 lane.
  auto key = derive_backup_key("password", "somesaltsomesalt", {64, 2, 1});
  ASSERT_TRUE(key);
  EXPECT_EQ(base64_encode(key->view()), "Gpj7qOY5RCXJvcMzqcdQqvgR3wcPX7SleI4c9NtXk6E=");
}

// Decoding is strict. Padding must bring the length to a multiple of 4, and whitespace, the
// URL-safe alphabet, padding in the middle and leftover bits are all refused. In "AB==" the two
// characters give 12 bits, of which only the first 8 form the byte, and B's low bit falls in the 4
// left over.
TEST(BackupBase64, StrictDecoding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"AA==", std::string(1, '\0')},
      {"AAA=", std::string(2, '\0')},
      {"AAAA", std::string(3, '\0')},
      {"aGVsbG8=", std::string("hello")},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AA", std::nullopt},     // padding missing
      {"AA=", std::nullopt},    // padding short
      {"AAA==", std::nullopt},  // too much padding
      {"AA===", std::nullopt},
      {"A===", std::nullopt},  // one character cannot make a byte
      {"AB==", std::nullopt},  // unused bits set
      {"AAB=", std::nullopt},
      {"-_==", std::nullopt},  // URL-safe alphabet
      {" AA==", std::nullopt},
      {"AA== ", std::nullopt},
      {"AA\n==", std::nullopt},
      {"AA=A", std::nullopt},
      {"AA==AA==", std::nullopt},
      {"====", std::nullopt},
  };
  // Comparing against the optional catches both a wrongful success and a wrongful failure.
  for (auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << "\"" << c.text << "\"";
  // Lengths 0 to 4 cover every padding case: lengths 1 and 4 end with "==", length 2 ends with
  // "=", and length 3 has none.
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string(16, '\xff'),
                                                       std::string(24, '\0')}) {
    auto enc = base64_encode(s);
    EXPECT_EQ(enc.size() % 4, 0u);
    EXPECT_EQ(base64_decode(enc), s);
  }
  // For 16 bytes, six groups of three give 24 characters, and the last group carries one byte,
  // hence "==". For 24 bytes, eight full groups give 32 characters with no padding. These are the
  // salt and nonce sizes used by the fixture.
  EXPECT_EQ(base64_encode(std::string(16, 'x')).size(), 24u);
  EXPECT_EQ(base64_encode(std::string(16, 'x')).substr(22), "==");
  EXPECT_EQ(base64_encode(std::string(24, 'x')).size(), 32u);
}

// write_envelope's text is pinned byte for byte: two-space indent, fields in a fixed order, cost
// nested, and no trailing newline.
TEST(BackupEnvelope, TextAndReading) {
  Envelope e{
      "vorn-backup", 1, "argon2id", {65536, 3, 1}, "c2FsdA==", "xchacha20poly1305", "bm9uY2U=", "ZGF0YQ=="};
  auto text = write_envelope(e);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"format\": \"vorn-backup\",\n"
            "  \"version\": 1,\n"
            "  \"kdf\": \"argon2id\",\n"
            "  \"cost\": {\n"
            "    \"m_kib\": 65536,\n"
            "    \"t\": 3,\n"
            "    \"p\": 1\n"
            "  },\n"
            "  \"salt\": \"c2FsdA==\",\n"
            "  \"cipher\": \"xchacha20poly1305\",\n"
            "  \"nonce\": \"bm9uY2U=\",\n"
            "  \"data\": \"ZGF0YQ==\"\n"
            "}");
  // Whitespace before and after the JSON, including CR, LF and tab, is accepted.
  auto back = read_envelope(" \n" + *text + "\r\n\t");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->cost, (Cost{65536, 3, 1}));
  EXPECT_EQ(back->data, "ZGF0YQ==");

  // read_envelope also takes a positional array of the eight fields in Envelope's member order,
  // with cost as [m_kib,t,p]. Fields such as the salt "s" parse here even though they are not
  // valid Base64.
  const std::string array = R"(["vorn-backup",1,"argon2id",[8,1,1],"s","xchacha20poly1305","n","d"])";
  auto from_array = read_envelope(array);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->cost, (Cost{8, 1, 1}));
  EXPECT_EQ(from_array->nonce, "n");

  // Each of these texts must be refused: nine or seven array items, text after the JSON, a
  // repeated key, a negative version or 4294967296 (2^32), an empty array and empty text.
  for (std::string bad : {
           std::string(R"(["vorn-backup",1,"argon2id",[8,1,1],"s","xchacha20poly1305","n","d","extra"])"),
           std::string(R"(["vorn-backup",1,"argon2id",[8,1,1],"s","xchacha20poly1305","n"])"),
           *text + "x",
           std::string(R"({"format":"vorn-backup","format":"vorn-backup"})"),
           std::string(R"({"format":"vorn-backup","version":-1})"),
           std::string(R"({"format":"vorn-backup","version":4294967296})"),
           std::string("[]"),
           std::string(""),
       })
    EXPECT_FALSE(read_envelope(bad)) << bad;
}

TEST(BackupSeal, OpensOnlyWhatWasSealed) {
  auto key = derive_backup_key(kPass, std::string(16, 's'), kCheapCost);
  auto other = derive_backup_key("another passphrase", std::string(16, 's'), kCheapCost);
  ASSERT_TRUE(key && other);
  const std::string nonce(24, 'n');
  auto sealed = seal_backup("{\"a\":1}", *key, nonce);
  ASSERT_TRUE(sealed);
  // Sealing adds a 16-byte tag, so 7 plaintext bytes become 23.
  EXPECT_EQ(sealed->size(), 7u + 16u);
  EXPECT_EQ(backup_aad(), "vorn-backup/v1");
  EXPECT_EQ(backup_aad().size(), 14u);

  auto opened = open_backup(*sealed, *key, nonce);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->view(), "{\"a\":1}");
  // Opening must fail with another passphrase's key, and in the next line with a nonce that
  // differs only in its last byte.
  EXPECT_FALSE(open_backup(*sealed, *other, nonce));
  EXPECT_FALSE(open_backup(*sealed, *key, std::string(23, 'n') + "m"));
  // Flipping the low bit of each byte in turn reaches both the ciphertext (bytes 0 to 6) and the
  // tag (bytes 7 to 22), and each change must be caught.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string changed = *sealed;
    changed[i] = static_cast<char>(changed[i] ^ 1);
    EXPECT_FALSE(open_backup(changed, *key, nonce)) << "byte " << i;
  }
  // Fifteen bytes is shorter than the tag alone.
  EXPECT_FALSE(open_backup(sealed->substr(0, 15), *key, nonce));
}

TEST(BackupBundle, WriterAndReader) {
  Bundle b;
  b.app_version = "1.0.1";
  b.created_unix = 1700000000;
  BundlePanel p;
  p.profile = {"p1", "Alpha \"A\"", "https://a.example", true};
  p.client_key = "ptlc_\x01key";
  p.admin_key = std::nullopt;
  b.panels.push_back(std::move(p));
  auto text = write_bundle(b);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"app_version":"1.0.1","created_unix":1700000000,"panels":[{"profile":{"id":"p1","name":"Alpha \"A\"",)"
      R"("base_url":"https://a.example","has_admin":true},"client_key":"ptlc_\u0001key","admin_key":null,)"
      R"("layout":{"folders":[],"hidden":[]},"shortcuts":{"servers":{}}}],"settings":null,"alerts":null,)"
      R"("webhook_urls":{},"automations":null})");
  auto back = read_bundle(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->panels.at(0).client_key, "ptlc_\x01key");
  EXPECT_FALSE(back->panels[0].admin_key);
  EXPECT_FALSE(back->settings);
  EXPECT_FALSE(back->alerts);
  EXPECT_FALSE(back->automations);

  b.settings = Settings{};
  b.alerts = AlertBook{};
  b.automations = std::vector<Automation>{};
  // The ids are inserted w2 first, but the text checked below lists w1 before w2.
  b.webhook_urls = {{"w2", "https://x/2"}, {"w1", "https://x/1"}};
  text = write_bundle(b);
  ASSERT_TRUE(text);
  EXPECT_NE(
      text->find(
          R"("alerts":{"rules":[],"webhooks":[]},"webhook_urls":{"w1":"https://x/1","w2":"https://x/2"},)"
          R"("automations":[]})"),
      std::string::npos)
      << *text;
  back = read_bundle(*text);
  ASSERT_TRUE(back) << back.error();
  // Empty Settings and AlertBook values read back equal to default ones, not as null.
  EXPECT_EQ(back->settings, Settings{});
  EXPECT_EQ(back->alerts, AlertBook{});
  EXPECT_EQ(back->webhook_urls.size(), 2u);
}

// Unknown members such as "zz" and "other" are ignored, and a profile without has_admin is
// accepted. A panel may also be an array of profile, client key, admin key, layout and shortcuts.
// Missing panels or created_unix, a negative time, a null webhook_urls, a repeated top-level key,
// a panel without shortcuts, invalid inner contents or trailing text all fail.
TEST(BackupBundle, ReadingRules) {
  const std::string panel =
      R"({"profile":{"id":"p1","name":"A","base_url":"https://a"},"layout":{},"shortcuts":{},"zz":[1]})";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"app_version":"1","created_unix":0,"panels":[]})", true},
      {R"({"app_version":"1","created_unix":0,"panels":[)" + panel +
           R"(],"settings":null,"alerts":null,"automations":null,"other":{}})",
       true},
      {R"(["1",0,[]])", true},
      {R"(["1",0,[[{"id":"p1","name":"A","base_url":"https://a"},"k",null,{},{}]]])", true},
      {R"({"app_version":"1","created_unix":0,"panels":[],"webhook_urls":{"w":"a","w":"b"}})", true},
      {R"({"app_version":"1","created_unix":0})", false},
      {R"({"app_version":"1","panels":[]})", false},
      {R"({"app_version":"1","created_unix":-1,"panels":[]})", false},
      {R"({"app_version":"1","created_unix":0,"panels":[],"webhook_urls":null})", false},
      {R"({"app_version":"1","created_unix":0,"panels":[],"panels":[]})", false},
      {R"({"app_version":"1","created_unix":0,"panels":[{"profile":{"id":"p1","name":"A","base_url":"u"},"layout":{}}]})",
       false},
      {R"({"app_version":"1","created_unix":0,"panels":[],"settings":{"theme":"pink"}})", false},
      {R"({"app_version":"1","created_unix":0,"panels":[],"alerts":{"rules":[{"id":"r"}]}})", false},
      {R"({"app_version":"1","created_unix":0,"panels":[],"automations":[{"id":"a"}]})", false},
      {R"({"app_version":"1","created_unix":0,"panels":[]} x)", false},
  };
  for (auto& c : cases) {
    auto r = read_bundle(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text << " -> " << (r ? "" : r.error());
  }
  // cases[4] repeats "w" inside webhook_urls, and the later value "b" is the one kept.
  auto twice = read_bundle(cases[4].text);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->webhook_urls.at("w"), "b");
}

}  // namespace
