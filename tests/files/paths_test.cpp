// Remote paths, entry names, selections, moves, and the panel's file entries as the page receives them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files/operations.h"
#include "files/paths.h"

using namespace vorn;
using nlohmann::json;

namespace {

// Folds the result and the error into one string, so a single table can check both.
std::string norm(std::string_view p) {
  auto r = normalize_remote_path(p);
  return r ? *r : "error: " + r.error();
}

TEST(FilePaths, Normalisation) {
  // Backslashes become slashes, empty and "." components are dropped, and a leading slash is
  // added. Any ".." component is refused rather than resolved, while "..." and ".x" are kept, and
  // so are spaces: " / " becomes "/ / ".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"\\", "/"},
      {"./", "/"},
      {".", "/"},
      {"plugins", "/plugins"},
      {"\\plugins\\.\\x//y/", "/plugins/x/y"},
      {"plugins\\config", "/plugins/config"},
      {"world/", "/world"},
      {"/a/.../b", "/a/.../b"},
      {"/.x", "/.x"},
      {" / ", "/ / "},
      {"/Été/Île", "/Été/Île"},
      {"/a/../b", "error: Chemin invalide"},
      {"..", "error: Chemin invalide"},
      {"a/..", "error: Chemin invalide"},
      {"a\\..\\b", "error: Chemin invalide"},
      {std::string("/a\0b", 4), "error: Chemin invalide"},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.out) << c.in;

  // "/" plus 4095 bytes is 4096 bytes and is kept unchanged; one more byte is refused.
  std::string limit = "/" + std::string(4095, 'a');
  EXPECT_EQ(norm(limit), limit);
  EXPECT_EQ(norm(limit + "a"), "error: Chemin invalide");
}

TEST(FilePaths, EntryNames) {
  // Trimming covers non-ASCII spaces too. The error quotes the name as given, untrimmed, so " .. "
  // shows as «  ..  ». "." and ".." are refused once trimmed, and 255 bytes is the longest
  // accepted name.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  save.zip\t", "save.zip"},
      {"\u00a0nbsp\u3000", "nbsp"},
      {"...", "..."},
      {"a b", "a b"},
      {"   ", "error: Nom invalide : «     »"},
      {"", "error: Nom invalide : «  »"},
      {".", "error: Nom invalide : « . »"},
      {" .. ", "error: Nom invalide : «  ..  »"},
      {"a/b", "error: Nom invalide : « a/b »"},
      {"a\\b", "error: Nom invalide : « a\\b »"},
      {std::string("a\0b", 3), "error: Nom invalide : « " + std::string("a\0b", 3) + " »"},
      {std::string(255, 'n'), std::string(255, 'n')},
      {std::string(256, 'n'), "error: Nom invalide : « " + std::string(256, 'n') + " »"},
  };
  for (const auto& c : cases) {
    auto r = check_entry_name(c.in);
    EXPECT_EQ(r ? *r : "error: " + r.error(), c.out) << c.in;
  }
  // Counted in bytes: 128 two-byte letters are 256 bytes.
  std::string accents;
  for (int i = 0; i < 128; ++i) accents += "é";
  EXPECT_FALSE(check_entry_name(accents));
  // Dropping one two-byte letter leaves 254 bytes, which is accepted.
  EXPECT_TRUE(check_entry_name(accents.substr(2)));
}

TEST(FilePaths, Selections) {
  EXPECT_EQ(check_selection({}).error(), kBadSelection);
  std::vector<std::string> many(1001, "/");
  EXPECT_EQ(check_selection(many).error(), kBadSelection);  // the count before any name
  // Shrinking keeps the old "/" values, so fill is what makes all 1000 names valid, and 1000 is
  // accepted.
  many.resize(1000, "ok");
  std::fill(many.begin(), many.end(), "ok");
  EXPECT_TRUE(check_selection(many));
  // The first bad name in order is reported, not the later ".".
  EXPECT_EQ(check_selection({"a", "b/c", "."}).error(), "Nom invalide : « b/c »");
  // Names are trimmed, and duplicates are kept as given.
  auto r = check_selection({" a ", "b", "a"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(FilePaths, UrlsAndRelativeTargets) {
  ApiClient c{"https://panel.example", "k", nullptr};
  EXPECT_EQ(files_url(c, "abc-1", "create-folder"), "https://panel.example/api/client/servers/abc-1/files/create-folder");
  // The leading slash is dropped. At the root, the target is just the name.
  EXPECT_EQ(relative_target("/world", "region"), "world/region");
  EXPECT_EQ(relative_target("/", "region"), "region");
}

// Each pair is [from, to], relative to the root. A move fails when the destination is root/name or
// lies below it by whole components, so "/world/region2" is not inside "/world/region". One such
// name fails the whole list.
TEST(FilePaths, MovesIntoThemselvesAreRefusedByWholeComponent) {
  struct Case {
    std::string root, dest;
    std::vector<std::string> names;
    std::string result;
  } cases[] = {
      {"/world", "/world/region", {"region"}, "Impossible de déplacer « region » dans lui-même"},
      {"/world", "/world/region/old", {"region"}, "Impossible de déplacer « region » dans lui-même"},
      {"/world", "/world/region2", {"region"}, R"([["world/region","world/region2/region"]])"},
      {"/", "/backup", {"a", "b"}, R"([["a","backup/a"],["b","backup/b"]])"},
      {"/", "/a", {"b", "a", "c"}, "Impossible de déplacer « a » dans lui-même"},
      {"/x", "/", {"y"}, R"([["x/y","y"]])"},
  };
  for (const auto& c : cases) {
    auto r = build_move_pairs(c.root, c.dest, c.names);
    EXPECT_EQ(r ? json(*r).dump() : r.error(), c.result) << c.root << " -> " << c.dest;
  }
}

TEST(FileEntries, ReadFromThePanel) {
  // With only a name, size is 0, the flags are false, the strings are empty and modifiedAt is
  // null. Keys are written in a fixed order with camelCase names.
  auto a = file_attrs_from(json{{"name", "a.txt"}});
  ASSERT_TRUE(a);
  std::string out;
  file_entry_json(*a, out);
  EXPECT_EQ(out,
            R"({"name":"a.txt","size":0,"isFile":false,"isSymlink":false,"mimetype":"","modifiedAt":null,"mode":""})");

  // Unknown keys such as "extra" are ignored, and a size at the uint64 maximum is kept exactly.
  auto full = file_attrs_from(json::parse(R"({"extra":{"x":[1,null]},"modified_at":"2026-01-01T00:00:00+00:00",
      "mode":"-rw-r--r--","size":18446744073709551615,"is_file":true,"is_symlink":true,"mimetype":"text/plain",
      "name":"b"})"));
  ASSERT_TRUE(full);
  out.clear();
  file_entry_json(*full, out);
  EXPECT_EQ(out, R"({"name":"b","size":18446744073709551615,"isFile":true,"isSymlink":true,)"
                 R"("mimetype":"text/plain","modifiedAt":"2026-01-01T00:00:00+00:00","mode":"-rw-r--r--"})");

  // The array form is read by position: name, mode, size, then is_file.
  auto arr = file_attrs_from(json::parse(R"(["c","0755",12,true])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->mode, "0755");
  EXPECT_EQ(arr->size, 12u);
  EXPECT_TRUE(arr->is_file);

  auto nulled = file_attrs_from(json::parse(R"({"name":"d","modified_at":null})"));
  ASSERT_TRUE(nulled);
  EXPECT_FALSE(nulled->modified_at);

  // Refused: a missing or null name, a negative, fractional or exponent size, a null mimetype, a
  // non-boolean is_file, the arrays shown and a bare string.
  for (const char* bad : {R"({"size":1})", R"({"name":"x","size":-1})", R"({"name":"x","size":1.5})",
                          R"({"name":"x","size":1e3})", R"({"name":"x","mimetype":null})", R"({"name":null})",
                          R"({"name":"x","is_file":"yes"})", R"([])", R"(["a","","",false,false,"",null,1])",
                          R"("a")"})
    EXPECT_FALSE(file_attrs_from(json::parse(bad))) << bad;
}

TEST(FileEntries, FoldersFirstThenLowerCasedNames) {
  auto entry = [](std::string name, bool file) {
    FileAttrs a;
    a.name = std::move(name);
    a.is_file = file;
    return a;
  };
  std::vector<FileAttrs> v{entry("b.txt", true),  entry("Zeta", false),   entry("éclair", true),
                           entry("A.txt", true),  entry("link", false),   entry("a.TXT", true),
                           entry("alpha", false), entry("zz.txt", true)};
  // Folders alpha, link and Zeta come first, then the files, each group ordered by lower-cased
  // name.
  sort_file_entries(v);
  std::vector<std::string> names;
  for (auto& a : v) names.push_back(a.name);
  // Names equal once lower-cased keep the panel's order; an accented first letter sorts after ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "link", "Zeta", "A.txt", "a.TXT", "b.txt", "zz.txt",
                                             "éclair"}));
}

}  // namespace
