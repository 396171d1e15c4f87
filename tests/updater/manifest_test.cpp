/*
 * Tests the update manifest helpers. parse_semver and compare_semver order versions, with
 * pre-release and build parts. read_manifest returns three kinds of result: an error for a
 * malformed manifest, an empty optional when the release is not newer than the current version,
 * and the release details for this platform when it is newer. is_blank decides which note texts
 * count as empty.
 */
#include <gtest/gtest.h>

#include "app/update_manifest.h"

using namespace vorn;

namespace {

TEST(Versions, SemanticVersionPrecedence) {
  // Each list is in ascending order; neighbours compare as less, equal pairs are marked.
  const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "1.0.1",        "1.0.10",        "1.2.0",
                             "2.0.0",      "10.0.0"};
  // Each neighbouring pair is compared both ways. Numeric parts compare as numbers, so
  // "1.0.0-beta.2" < "1.0.0-beta.11" and "1.0.1" < "1.0.10", and a pre-release sorts below its
  // release.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata after "+" is ignored when comparing.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.1+build.5"), *parse_semver("1.0.1")), 0);
  // Rejected: missing or extra parts, a "v" prefix, leading zeros, empty pre-release or build
  // parts, empty identifiers, surrounding spaces, and a major number too large to hold.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                          "1.0.0-a..b", "1.0.x", " 1.0.0", "1.0.0 ", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

constexpr const char* kPlatform = "linux-x86_64";

TEST(Manifest, AnnouncesOnlyNewerReleasesForThisPlatform) {
  // All expectations below assume the platform key of a linux-x86_64 build.
  EXPECT_EQ(update_platform_key(), kPlatform);
  const std::string entry =
      R"("platforms":{"linux-x86_64":{"url":"http://127.0.0.1/vorn","signature":"c2ln"}})";
  auto found = read_manifest(
      R"({"version":"1.2.0","notes":"  Mieux\n","pub_date":"2024-01-01T00:00:00Z",)" + entry + "}", "1.0.1",
      kPlatform);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.2.0");
  // Notes are kept verbatim, leading spaces and trailing newline included.
  EXPECT_EQ((*found)->notes, "  Mieux\n");
  EXPECT_EQ((*found)->pub_date, "2024-01-01T00:00:00Z");
  EXPECT_EQ((*found)->url, "http://127.0.0.1/vorn");
  EXPECT_EQ((*found)->signature, "c2ln");

  // A version equal to or older than the current one is read successfully but announces nothing.
  // That includes "1.0.1-rc.1", which is older than "1.0.1".
  for (const char* v : {"1.0.1", "1.0.0", "1.0.1-rc.1", "0.1.0"}) {
    auto none = read_manifest(std::string(R"({"version":")") + v + R"(",)" + entry + "}", "1.0.1", kPlatform);
    ASSERT_TRUE(none) << v << ": " << none.error();
    EXPECT_FALSE(none->has_value()) << v;
  }
  // Notes and date may be null or absent.
  auto bare = read_manifest(R"({"version":"2.0.0","notes":null,)" + entry + "}", "1.0.1", kPlatform);
  ASSERT_TRUE(bare && bare->has_value());
  EXPECT_FALSE((*bare)->notes);
  EXPECT_FALSE((*bare)->pub_date);
}

TEST(Manifest, UnreadableManifests) {
  // Each case is an error, not "no update". Besides bad JSON and wrong types, this covers a newer
  // release with no entry for this platform and an entry with no signature.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"({"platforms":{}})",
      R"({"version":2,"platforms":{}})",
      R"({"version":"two","platforms":{}})",
      R"({"version":"2.0.0"})",
      R"({"version":"2.0.0","platforms":[]})",
      R"({"version":"2.0.0","notes":5,"platforms":{}})",
      R"({"version":"2.0.0","platforms":{}})",
      R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
      R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
      R"({"version":"2.0.0","platforms":{"linux-x86_64":"u"}})",
  };
  for (const char* c : cases) EXPECT_FALSE(read_manifest(c, "1.0.1", kPlatform)) << c;
}

TEST(Manifest, BlankNotes) {
  // Blank means only whitespace, counting Unicode space characters as well as ASCII ones.
  for (const char* blank : {"", " ", " \n\t\r ", "\u00a0\u2003\u3000\u2028"})
    EXPECT_TRUE(is_blank(blank)) << blank;
  // A zero-width character and bytes that are not valid UTF-8 are not blank.
  for (const char* text : {"a", " a ", "\u200b", "\xff", " \xc3"}) EXPECT_FALSE(is_blank(text)) << text;
}

}  // namespace
