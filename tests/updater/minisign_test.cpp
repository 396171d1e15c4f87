/*
 * Tests the minisign module against keys and signatures made by the test SigningKey.
 * parse_public_key accepts either the setting form or the bare key line and yields the same key
 * and key id. parse_signature reads the four-line signature file. verify checks the data, the
 * trusted comment and the algorithm flag against the key. signed_version pulls the version field
 * out of a trusted comment, and base64_decode is checked for strictness.
 */
#include <gtest/gtest.h>

#include "app/minisign.h"
#include "support/minisign_keys.h"

using namespace vorn;
using vorn::test::base64;
using vorn::test::SigningKey;

namespace {

// Function-local statics create each key once per process. key and other_key are separate
// instances, and the foreign-key checks rely on them being different keys.
const SigningKey& key() {
  static SigningKey k;
  return k;
}
const SigningKey& other_key() {
  static SigningKey k;
  return k;
}

TEST(Minisign, PublicKeyFromTheSettingOrTheBareLine) {
  auto setting = minisign::parse_public_key(key().pubkey_setting());
  ASSERT_TRUE(setting) << setting.error();
  auto line = minisign::parse_public_key(key().pubkey_line());
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(setting->key, line->key);
  EXPECT_EQ(setting->key_id, line->key_id);
  // The setting form of the public key is 152 characters long.
  EXPECT_EQ(key().pubkey_setting().size(), 152u);

  // Rejected: empty input, text that is not Base64, a well-formed file whose key line is too
  // short, 42 raw bytes, the key line with its first four characters cut, and a file with an extra
  // line before the key line.
  for (std::string bad : {std::string(), std::string("not base64!"), base64("untrusted comment: x\nAAAA\n"),
                          base64(std::string(42, 'E')), key().pubkey_line().substr(4),
                          base64("hello\n" + key().pubkey_line() + "\n")}) {
    EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
  }
}

TEST(Minisign, VerifiesBothAlgorithmsAndTheTrustedComment) {
  const std::string data = "#!/bin/sh\necho new version\n";
  auto pk = minisign::parse_public_key(key().pubkey_setting());
  ASSERT_TRUE(pk);
  // legacy=false makes a prehashed signature and legacy=true a plain one. Both verify against the
  // same public key.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    auto sig = minisign::parse_signature(key().sign(data, "timestamp:1\tversion:1.2.0", legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1\tversion:1.2.0");
    EXPECT_TRUE(minisign::verify(*pk, *sig, data));
    EXPECT_FALSE(minisign::verify(*pk, *sig, data + "x"));
    EXPECT_FALSE(minisign::verify(*pk, *sig, ""));

    // The trusted comment cannot be changed without the key.
    auto forged = *sig;
    forged.trusted_comment = "timestamp:1\tversion:9.9.9";
    EXPECT_FALSE(minisign::verify(*pk, forged, data));
    // Nor can the algorithm be switched under the signature.
    forged = *sig;
    // The prehashed flag takes part in verification: flipping it fails even with untouched data
    // and signature.
    forged.prehashed = !forged.prehashed;
    EXPECT_FALSE(minisign::verify(*pk, forged, data));
  }
  // Made with another key: refused, whatever the key id says.
  auto foreign = minisign::parse_signature(other_key().sign(data, "version:1.2.0"));
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(minisign::verify(*pk, *foreign, data));
  // Copying the expected key id onto the foreign signature does not help, since the signature
  // bytes are checked against the key itself.
  foreign->key_id = pk->key_id;
  EXPECT_FALSE(minisign::verify(*pk, *foreign, data));
}

TEST(Minisign, MalformedSignatureFiles) {
  std::string good = key().sign("data", "version:1.0.0");
  ASSERT_TRUE(minisign::parse_signature(good));
  // Splits on '\n' without keeping the separators, and a trailing newline adds no empty element;
  // for example "a\nb\n" gives {"a", "b"}.
  auto lines_of = [](const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < s.size()) {
      auto nl = s.find('\n', start);
      out.push_back(s.substr(start, nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  };
  auto l = lines_of(good);
  ASSERT_EQ(l.size(), 4u);
  auto join = [](std::vector<std::string> v) {
    std::string s;
    for (auto& x : v) s += x + "\n";
    return s;
  };
  // An unknown algorithm: the first two bytes of the signature line.
  std::string raw = *minisign::base64_decode(l[1]);
  raw[0] = 'X';
  std::string bad_alg = base64(raw);
  // Rejected: an empty file, a missing final line, a first or third line without its expected
  // prefix, a signature or global-signature line cut short, and an unknown algorithm.
  const std::string cases[] = {
      "",
      join({l[0], l[1], l[2]}),
      join({"comment: x", l[1], l[2], l[3]}),
      join({l[0], l[1], "comment: version:1.0.0", l[3]}),
      join({l[0], l[1].substr(4), l[2], l[3]}),
      join({l[0], l[1], l[2], l[3].substr(4)}),
      join({l[0], bad_alg, l[2], l[3]}),
  };
  for (auto& c : cases) EXPECT_FALSE(minisign::parse_signature(c)) << c;
  // Windows line ends and a missing final line feed are fine.
  EXPECT_TRUE(minisign::parse_signature(l[0] + "\r\n" + l[1] + "\r\n" + l[2] + "\r\n" + l[3]));
}

TEST(Minisign, SignedVersionField) {
  struct Case {
    std::string comment;
    std::optional<std::string> version;
  } cases[] = {
      {"version:1.2.0", "1.2.0"},
      {"timestamp:1700000000\tfile:vorn\tversion:2.0.0-rc.1", "2.0.0-rc.1"},
      {"timestamp:1 version:3.0.0 file:x", "3.0.0"},
      {"version:1.0.0\tversion:2.0.0", "1.0.0"},
      {"timestamp:1700000000\tfile:vorn", std::nullopt},
      {"version:", std::nullopt},
      {"myversion:1.0.0", std::nullopt},
      {"", std::nullopt},
  };
  // signed_version takes the first field named exactly "version", with fields split by tabs or
  // spaces. An empty value, a longer field name or no such field gives nullopt.
  for (auto& c : cases) EXPECT_EQ(minisign::signed_version(c.comment), c.version) << c.comment;
}

TEST(Minisign, Base64IsStrict) {
  // Decoding is strict: padding is required, and whitespace, URL-safe characters and data after
  // the padding are refused.
  EXPECT_EQ(minisign::base64_decode("aGk="), "hi");
  EXPECT_EQ(minisign::base64_decode(""), "");
  for (std::string bad : {"aGk", "aGk=\n", " aGk=", "aG-=", "a===", "aGk=aGk="})
    EXPECT_FALSE(minisign::base64_decode(bad)) << bad;
}

}  // namespace
