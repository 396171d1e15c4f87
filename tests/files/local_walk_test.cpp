// The walk of local folders dropped on the files tab, over real folders: what it collects and in which
// order, the links, pipes and loops it leaves out, where it stops, and what it answers the page.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "files/local_walk.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Fixture that builds each test's tree under tmp_.path. Dropped paths reach walk_local as absolute
// strings made by at(), so the expected path fields can be built the same way.
class LocalWalkTest : public ::testing::Test {
 protected:
  // Missing parent folders are created first, so a nested rel needs no separate folder call. The
  // file holds size bytes of 'x', which lets the walk's reported size be checked exactly.
  void file(const std::string& rel, std::size_t size) {
    fs::create_directories((tmp_.path / rel).parent_path());
    std::ofstream(tmp_.path / rel) << std::string(size, 'x');
  }
  void folder(const std::string& rel) { fs::create_directories(tmp_.path / rel); }
  std::string at(const std::string& rel) const { return (tmp_.path / rel).string(); }

  // Keeps each collected file's rel in the walk's own order, so comparing the vector checks the
  // order as well as the contents.
  static std::vector<std::string> rels(const LocalWalk& w) {
    std::vector<std::string> out;
    for (auto& f : w.files) out.push_back(f.rel);
    return out;
  }

  TempDir tmp_;
};

TEST_F(LocalWalkTest, CollectsFilesByRelativePathAndFoldersThatHoldNothing) {
  file("world/level.dat", 10);
  file("world/region/r.0.0.mca", 20);
  file("world/region/r.0.1.mca", 30);
  folder("world/empty");
  folder("world/data/deeper");  // holds only an empty folder: only the innermost one is remembered
  file("notes.txt", 5);

  // "world/" with a trailing slash still gives rels that start with "world/" and have no doubled
  // slash. A dropped file keeps only its own name.
  auto w = walk_local({at("world/"), at("notes.txt")});
  ASSERT_TRUE(w) << w.error();
  // A drop that mixes a folder and a file counts as a folder drop.
  EXPECT_TRUE(w->folder);
  EXPECT_FALSE(w->over);
  // Inside a dropped folder, rels come in name order. Dropped paths keep the order given, which is
  // why notes.txt comes last.
  EXPECT_EQ(rels(*w), (std::vector<std::string>{"world/level.dat", "world/region/r.0.0.mca",
                                                "world/region/r.0.1.mca", "notes.txt"}));
  // world/data holds only deeper, so it is not listed. Only a folder with nothing in it is
  // recorded.
  EXPECT_EQ(w->empty, (std::vector<std::string>{"world/data/deeper", "world/empty"}));
  // path is the absolute path on disk, while rel starts at the dropped item's own name. Index 1 is
  // the first region file.
  EXPECT_EQ(w->files[1].path, at("world/region/r.0.0.mca"));
  EXPECT_EQ(w->files[1].size, 20u);
  EXPECT_EQ(w->files[3].path, at("notes.txt"));

  // a drop of files only is told apart, whatever its order
  auto files = walk_local({at("notes.txt"), at("world/level.dat")});
  ASSERT_TRUE(files);
  EXPECT_FALSE(files->folder);
  EXPECT_EQ(rels(*files), (std::vector<std::string>{"notes.txt", "level.dat"}));

  // a dropped folder that is empty is itself the empty folder
  folder("bare");
  auto bare = walk_local({at("bare")});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->files.empty());
  EXPECT_EQ(bare->empty, (std::vector<std::string>{"bare"}));
}

TEST_F(LocalWalkTest, FollowsLinksButNotLoopsAndLeavesOutWhatIsNotAFile) {
  file("pack/real.txt", 7);
  file("elsewhere/shared/a.cfg", 3);
  // A link to a file is collected under the link's name with the target's size, and a link to a
  // folder is walked into. The link back to pack, the dangling link and both pipes produce no file
  // entry and no error.
  ASSERT_EQ(::symlink(at("pack/real.txt").c_str(), at("pack/alias.txt").c_str()), 0);
  ASSERT_EQ(::symlink(at("elsewhere/shared").c_str(), at("pack/shared").c_str()), 0);
  ASSERT_EQ(::symlink(at("pack").c_str(), at("pack/loop").c_str()), 0);
  ASSERT_EQ(::symlink(at("pack/gone").c_str(), at("pack/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("pack/pipe").c_str(), 0600), 0);
  folder("pack/only-pipe");
  ASSERT_EQ(::mkfifo(at("pack/only-pipe/p").c_str(), 0600), 0);

  auto w = walk_local({at("pack")});
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(rels(*w), (std::vector<std::string>{"pack/alias.txt", "pack/real.txt", "pack/shared/a.cfg"}));
  EXPECT_EQ(w->files[0].size, 7u);
  // only-pipe holds nothing but a pipe, so it counts as empty. pack/shared is not listed, since it
  // yields a.cfg.
  EXPECT_EQ(w->empty, (std::vector<std::string>{"pack/only-pipe"}));
}

TEST_F(LocalWalkTest, StopsOnceMoreFilesAreHeldThanAFolderUploadTakes) {
  // 1500 + 1500 = 3000 files. The walk keeps exactly one file past the limit and then marks over.
  for (int i = 0; i < 1500; ++i) file("a/f" + std::to_string(i), 1);
  for (int i = 0; i < 1500; ++i) file("b/f" + std::to_string(i), 1);
  auto w = walk_local({at("a"), at("b")});
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->over);
  EXPECT_EQ(w->files.size(), kFolderUploadMaxFiles + 1);

  // b is removed whole so that none of its old f500 to f1499 stay behind.
  fs::remove_all(tmp_.path / "b");
  // 1500 + 500 = 2000 files meet the limit exactly, and that is not over.
  for (int i = 0; i < 500; ++i) file("b/f" + std::to_string(i), 1);
  auto exact = walk_local({at("a"), at("b")});
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->over);
  EXPECT_EQ(exact->files.size(), kFolderUploadMaxFiles);
}

TEST_F(LocalWalkTest, RefusesWhatCannotBeReadOrNamed) {
  folder("ok");
  // One missing path fails the whole walk, even though "ok" exists. The message quotes the path in
  // « » and appends the system's error text.
  auto missing = walk_local({at("ok"), at("missing")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "« " + at("missing") + " » : No such file or directory");

  file("odd/fine.txt", 1);
  // A name that is not valid UTF-8 fails the walk. The error shows that name with the invalid byte
  // replaced.
  std::ofstream(tmp_.path / "odd" / "caf\xE9.txt") << "x";
  auto odd = walk_local({at("odd")});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "« " + at("odd") + "/caf\xEF\xBF\xBD.txt » : Nom de fichier invalide");

  // The root itself is refused with the invalid-name error, shown as « / ».
  auto root = walk_local({"/"});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "« / » : Nom de fichier invalide");
}

TEST_F(LocalWalkTest, TheCommandAnswersTheWalkAsThePageReadsIt) {
  file("mods/a.jar", 4);
  folder("mods/config");
  auto app = std::make_shared<TestApp>();
  // The answer's keys come in the order folder, files, empty, over, and each file gives rel, path
  // and size.
  Answer a = call(app, "files_walk_local", {{"paths", {at("mods")}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"folder":true,"files":[{"rel":"mods/a.jar","path":")" + at("mods/a.jar") +
                        R"(","size":4}],"empty":["mods/config"],"over":false})");

  Answer missing = call(app, "files_walk_local", {{"paths", {at("nothing")}}});
  ASSERT_FALSE(missing.ok);
  // A failed walk answers with the same message that walk_local returns as its error.
  EXPECT_EQ(missing.value(), "« " + at("nothing") + " » : No such file or directory");
  // "paths" given as a single string instead of an array is refused.
  Answer bad = call(app, "files_walk_local", {{"paths", at("mods")}});
  EXPECT_FALSE(bad.ok);
}

}  // namespace
