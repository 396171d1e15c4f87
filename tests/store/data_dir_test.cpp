#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "store/data_dir.h"
#include "store_fixture.h"
#include "support/fresh_process.h"
#include "support/settle.h"

using namespace vorn;
using namespace vorn::test;
namespace fs = std::filesystem;

namespace {

class DataDir : public StoreTest {};

// Sets an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DataDir, FollowsTheXdgRuleUnlessOverridden) {
  EXPECT_EQ(*data_dir(), dir_);
  set_data_dir_override(std::nullopt);
  EnvVar home("HOME", "/home/u");
  {
    EnvVar xdg("XDG_DATA_HOME", "/data/x");
    EXPECT_EQ(*data_dir(), fs::path("/data/x/com.vorn.desktop"));
  }
  for (const char* v : {(const char*)nullptr, "", "relative/dir"}) {
    EnvVar xdg("XDG_DATA_HOME", v);
    EXPECT_EQ(*data_dir(), fs::path("/home/u/.local/share/com.vorn.desktop")) << (v ? v : "unset");
  }
}

TEST_F(DataDir, ReadTellsMissingFromUnreadable) {
  EXPECT_EQ(*read_data_file(dir_, "panels.json"), std::nullopt);  // no directory yet
  EXPECT_EQ(*read_data_file(dir_ / "no" / "such", "x.json"), std::nullopt);
  put("a.json", "[1]");
  EXPECT_EQ(*read_data_file(dir_, "a.json"), "[1]");
  put("bad.json", "{\"name\":\"\xff\"}");
  auto bad = read_data_file(dir_, "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  fs::create_directories(dir_ / "sub.json");
  auto dir = read_data_file(dir_, "sub.json");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Is a directory (os error 21)");
}

TEST_F(DataDir, WriteCreatesReplacesAndLeavesNothingBehind) {
  ASSERT_TRUE(write_atomic(dir_ / "deep", "f.json", "one"));
  EXPECT_EQ(*read_data_file(dir_ / "deep", "f.json"), "one");
  // A temporary file left by an earlier program does not hinder the next write.
  put("f.json.tmp", "half");
  ASSERT_TRUE(write_atomic(dir_, "f.json", "two"));
  ASSERT_TRUE(write_atomic(dir_, "f.json", ""));
  EXPECT_EQ(get("f.json"), "");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"deep", "f.json", "f.json.tmp"}));

  // A failed rename answers the system's text and removes its temporary file.
  block("g.json");
  auto r = write_atomic(dir_, "g.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"deep", "f.json", "f.json.tmp", "g.json"}));

  // A directory that cannot be created.
  put("file", "x");
  auto r2 = write_atomic(dir_ / "file" / "sub", "h.json", "x");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "Not a directory (os error 20)");
}

// Names up to the file system's 255 bytes are written, whatever the temporary name adds to them, also when
// the cut falls inside a character.
TEST_F(DataDir, TheLongestNamesAreWritten) {
  const std::string e_acute = "\xC3\xA9";
  std::string utf8_255;
  while (utf8_255.size() + 2 <= 254) utf8_255 += e_acute;
  utf8_255 += "x";
  int n = 0;
  for (const std::string& name : {std::string(245, 'a'), std::string(255, 'b'), utf8_255}) {
    fs::path sub = dir_ / std::to_string(++n);
    fs::create_directories(sub);
    EXPECT_EQ(replace_file_atomically(sub / name, "one"), 0) << name.size();
    ASSERT_TRUE(write_atomic(sub, name, "two")) << name.size();
    EXPECT_EQ(*read_data_file(sub, name), "two");
    EXPECT_EQ(names_in(sub), (std::vector<std::string>{name}));
  }
}

// Several files at once, each replaced whole: a failure before the renames replaces none of them, one
// during the renames stops there; no temporary file stays behind either way.
TEST_F(DataDir, SeveralFilesAtOnce) {
  // More files than are flushed together.
  std::vector<DataFile> many;
  for (int i = 0; i < 70; ++i) many.push_back({"f" + std::to_string(100 + i) + ".json", std::to_string(i)});
  ASSERT_TRUE(write_atomic_files(dir_ / "fresh", many));
  std::vector<std::string> names;
  for (auto& f : many) names.push_back(f.name);
  EXPECT_EQ(names_in(dir_ / "fresh"), names);
  for (auto& f : many) EXPECT_EQ(*read_data_file(dir_ / "fresh", f.name), f.bytes);

  struct Case {
    const char* what;
    std::vector<DataFile> files;
    std::string message;
    std::string a, b;  // what a.json and b.json then hold
  } cases[] = {
      {"a folder that does not exist",
       {{"a.json", "new a"}, {"b.json", "new b"}, {"gone/c.json", "c"}},
       "No such file or directory (os error 2)",
       "old a",
       "old b"},
      {"a folder where a file goes",
       {{"a.json", "new a"}, {"blocked", "x"}, {"b.json", "new b"}},
       "Is a directory (os error 21)",
       "new a",
       "old b"},
  };
  block("blocked");
  for (auto& c : cases) {
    put("a.json", "old a");
    put("b.json", "old b");
    auto r = write_atomic_files(dir_, c.files);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
    EXPECT_EQ(get("a.json"), c.a) << c.what;
    EXPECT_EQ(get("b.json"), c.b) << c.what;
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a.json", "b.json", "blocked", "fresh"})) << c.what;
  }
}

TEST_F(DataDir, FolderAndFilesAreTheUsersAlone) {
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  ASSERT_TRUE(write_atomic(dir_ / "fresh", "panels.json", "[]"));
  EXPECT_EQ(mode(dir_ / "fresh"), 0700u);
  EXPECT_EQ(mode(dir_ / "fresh" / "panels.json"), 0600u);
  // A folder that an earlier version left open to others is taken back at the next write.
  fs::create_directories(dir_ / "old");
  fs::permissions(dir_ / "old", fs::perms(0755));
  ASSERT_TRUE(write_atomic(dir_ / "old", "settings.json", "{}"));
  EXPECT_EQ(mode(dir_ / "old"), 0700u);
  EXPECT_EQ(mode(dir_ / "old" / "settings.json"), 0600u);
}

TEST_F(DataDir, ConcurrentWritersOfOneFileNeverMixTheirBytes) {
  std::vector<std::string> versions;
  for (char c : std::string("abcdefgh")) versions.push_back(std::string(200000, c));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (auto& v : versions)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (!write_atomic(dir_, "f.json", v)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  std::string final = get("f.json");
  EXPECT_NE(std::find(versions.begin(), versions.end(), final), versions.end());
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"f.json"}));
}

TEST(CheckId, AcceptsOnlyShortAsciiIdentifiers) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"Ab-9", true},
      {"-", true},
      {"0", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {"a/b", false},
      {"é", false},
      {"a\\b", false},
      {"..", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
  };
  for (auto& c : cases) {
    auto r = check_id(c.id);
    EXPECT_EQ(r.ok(), c.ok) << c.id;
    if (!r) {
      EXPECT_EQ(r.error(), "Identifiant invalide");
    }
  }
}

// The two contents the crash test's child writes in turn: large enough that a kill often lands mid-write.
std::string crash_content(char c) {
  std::string part(1 << 19, c);
  return "[\"" + part + "\",\"" + part + "\"]";
}

// Which file the name holds: its inode and change time (an inode number alone may be reused at once).
std::pair<ino_t, long long> identity_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {0, 0};
  return {st.st_ino, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

// The crash rounds, run by the test below in a fresh process of their own: single-threaded, so that it
// may fork the writers it kills. One writer replaces one file, the other two files at once.
TEST(AtomicWriteCrash, DISABLED_Rounds) {
  const char* env_dir = std::getenv("VORN_CRASH_DIR");
  if (!env_dir) GTEST_SKIP();
  const fs::path dir = env_dir;
  const std::string a = crash_content('a'), b = crash_content('b');
  ASSERT_TRUE(nlohmann::json::accept(a) && nlohmann::json::accept(b));  // so a file equal to one parses
  struct Writer {
    const char* what;
    std::vector<std::string> names;
    std::function<void(const std::string&)> write;
  } writers[] = {
      {"one file",
       {"panels.json"},
       [&](const std::string& text) { (void)write_atomic(dir, "panels.json", text); }},
      {"a batch",
       {"layout-p1.json", "shortcuts-p1.json"},
       [&](const std::string& text) {
         (void)write_atomic_files(dir, {{"layout-p1.json", text}, {"shortcuts-p1.json", text}});
       }},
  };
  for (auto& w : writers) {
    for (auto& name : w.names) ASSERT_TRUE(write_atomic(dir, name, a));
    const fs::path watched = dir / w.names.back();
    int mid_write = 0;
    for (int round = 0; round < 40; ++round) {
      auto before = identity_of(watched);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        for (unsigned long i = 0;; ++i) w.write(i % 2 ? a : b);
      }
      // Every other round the writer dies inside a write, while a temporary file of it is there; the others
      // anywhere once it has replaced the file at least once.
      auto writing = [&] {
        for (auto& n : names_in(dir))
          if (n.ends_with(".tmp")) return true;
        return false;
      };
      auto replaced = [&] { return identity_of(watched) != before; };
      ASSERT_TRUE(
          test::kill_when({pid}, round % 2 ? std::function<bool()>(replaced) : writing, test::kPatience))
          << w.what << ", round " << round;
      for (auto& name : w.names) {
        auto text = read_data_file(dir, name);
        ASSERT_TRUE(text && *text) << w.what << ", round " << round;
        ASSERT_TRUE(**text == a || **text == b)
            << w.what << ", round " << round << ": a torn " << name << " of " << (*text)->size();
      }
      // A temporary file left behind shows that the kill landed during a write.
      bool left = false;
      for (auto& n : names_in(dir))
        if (n.ends_with(".tmp")) {
          left = true;
          fs::remove(dir / n);
        }
      mid_write += left;
    }
    EXPECT_GT(mid_write, 0) << w.what << ": no kill landed during a write";
  }
}

// A process that has ended (and was reaped), or one that runs until killed.
pid_t child(bool keep_running) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (keep_running) ::pause();
    ::_exit(0);
  }
  if (!keep_running) ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(DataDir, StaleTemporariesOfEndedWritersAreRemovedAndNoOthers) {
  pid_t ended = child(false), running = child(true);
  auto touch = [&](const std::string& name) { ASSERT_TRUE(write_atomic(dir_, name, "x")); };
  auto tmp = [](const std::string& name, pid_t pid, int n) {
    return name + "." + std::to_string(pid) + "-" + std::to_string(n) + ".tmp";
  };
  for (const std::string& name :
       {tmp("settings.json", ended, 0), tmp("layout-p1.json", ended, 12), tmp("panels.json", running, 1),
        tmp("panels.json", ::getpid(), 3), std::string("notes.tmp"), std::string("x.json.12a-1.tmp"),
        std::string("settings.json")})
    touch(name);
  EXPECT_EQ(remove_stale_temporaries(dir_), 2u);
  std::vector<std::string> kept{tmp("panels.json", running, 1), tmp("panels.json", ::getpid(), 3),
                                "notes.tmp", "settings.json", "x.json.12a-1.tmp"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir_), kept);
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

TEST_F(DataDir, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  EXPECT_TRUE(run_in_fresh_process("AtomicWriteCrash.DISABLED_Rounds", {"VORN_CRASH_DIR=" + dir_.string()},
                                   std::chrono::seconds(300)));
}

}  // namespace
