// Download part files: names that keep within the file-name limit, the lock each download holds on its own,
// and the removal of what killed downloads left, at the next download of the destination and at start-up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "files/download.h"
#include "files/no_host.h"
#include "files/part_file.h"
#include "peers/signed_url_server.h"
#include "store/data_dir.h"
#include "store/store_fixture.h"
#include "support/await.h"
#include "support/dead_folder.h"
#include "support/fresh_process.h"
#include "support/settle.h"
#include "util/idle.h"
#include "util/runtime.h"
#include "util/text.h"
#include "util/user_files.h"

using namespace vorn;
using namespace vorn::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> part_files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& n : names_in(dir))
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0) out.push_back(n);
  return out;
}

Task<Result<std::string>> address(std::string url) {
  co_return url;
}

// A download to `dest` from `url` as the file commands run it, without the panel's request for the address.
Task<TransferOutcome> download(std::string dest, std::string url) {
  ApiClient client{"http://127.0.0.1:9", "key", std::make_shared<http::Client>(panel_http_options())};
  return download_transfer(std::make_shared<NoHost>(), std::make_shared<Transfers>(), std::move(client), "t",
                           dest, "label", address(std::move(url)));
}

TEST(PartNames, StayWithinTheNameLimitAndAreRecognised) {
  std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    std::size_t stem_bytes;
  } cases[] = {
      {"world.zip", 9},
      {std::string(237, 'a'), 237},
      {std::string(238, 'a'), 237},
      {std::string(255, 'a'), 237},
      // Never cut inside a character.
      {repeat(e_acute, 127) + "a", 236},
  };
  for (const auto& c : cases) {
    std::string stem = part_stem(c.name);
    EXPECT_EQ(stem.size(), c.stem_bytes) << c.name.size();
    EXPECT_EQ(c.name.compare(0, stem.size(), stem), 0);
    EXPECT_TRUE(valid_utf8(stem));
    std::string part = stem + ".0123456789ab.part";
    EXPECT_LE(part.size(), kFileNameMax);
    EXPECT_TRUE(is_part_name(part, stem));
  }
  for (const char* other : {"x.bin.part", "x.bin.0123456789AB.part", "x.bin.0123456789a.part",
                            "x.bin.0123456789abc.part", "x.bin.0123456789ab.part.old",
                            "x.bin.0123456789ab.tmp", "y.bin.0123456789ab.part", "x.bin_0123456789ab.part"})
    EXPECT_FALSE(is_part_name(other, "x.bin")) << other;
}

class PartFiles : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    out_ = root_ / "out";
    fs::create_directories(out_);
  }
  fs::path out_;
  SignedUrlServer signed_;
};

TEST_F(PartFiles, DestinationNamesUpToTheLimitDownload) {
  std::string e_acute = "\xC3\xA9";
  for (const std::string& name :
       {std::string(237, 'n'), std::string(238, 'n'), std::string(255, 'n'), repeat(e_acute, 127) + "n"}) {
    fs::path dest = out_ / name;
    auto r = await_task(download(dest.string(), signed_.base_url() + "/download?size=5000"));
    ASSERT_TRUE(r) << name.size() << ": " << r.error();
    EXPECT_EQ(*r, 5000u);
    EXPECT_EQ(names_in(out_), std::vector<std::string>{name});
    fs::remove(dest);
  }
}

TEST_F(PartFiles, OnlyUnheldPartFilesOfTheDestinationAreRemoved) {
  std::string dest = (out_ / "x.bin").string();
  auto touch = [&](const std::string& name, const std::string& text = "x") {
    std::ofstream(out_ / name) << text;
  };
  touch("x.bin.0123456789ab.part");  // left by a killed download
  touch("x.bin.part");
  touch("x.bin.0123456789AB.part");
  touch("x.bin.0123456789ab.part.old");
  touch("y.bin.0123456789ab.part");
  touch("victim", "keep me");
  fs::create_symlink(out_ / "victim", out_ / "x.bin.aaaaaaaaaaaa.part");
  fs::create_directory(out_ / "x.bin.bbbbbbbbbbbb.part");
  ASSERT_EQ(::mkfifo((out_ / "x.bin.cccccccccccc.part").c_str(), 0600), 0);
  // A download under way holds its own.
  PartFile running(dest);
  ASSERT_TRUE(running.create());
  std::string held = fs::path(running.path()).filename().string();

  EXPECT_EQ(remove_stale_parts(dest), 1u);
  std::vector<std::string> kept{"victim",
                                "x.bin.0123456789AB.part",
                                "x.bin.0123456789ab.part.old",
                                "x.bin.aaaaaaaaaaaa.part",
                                "x.bin.bbbbbbbbbbbb.part",
                                "x.bin.cccccccccccc.part",
                                "x.bin.part",
                                "y.bin.0123456789ab.part",
                                held};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(out_), kept);
  std::ifstream victim(out_ / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep me");

  // Once the download is over (here: it failed), nothing of it stays.
  running.remove();
  EXPECT_FALSE(fs::exists(out_ / held));
}

// The child's folder: it answers only once the process is past main and its static objects are gone, as a
// share that wakes up while the user quits. Never destroyed, so that the exit cannot take it away.
DeadFolder* g_exit_folder = nullptr;

// Last of the exit work: the folder answers, and the exit waits for the jobs that waited on it.
void answer_after_the_exit() {
  if (g_exit_folder) g_exit_folder->answer();
  if (!wait_until([] { return user_file_jobs_in_flight() == 0; })) std::_Exit(3);
}

// Registered before any static object of the program exists, so that it runs after every one is destroyed;
// only in the child below.
__attribute__((constructor(101))) void register_exit_gate() {
  if (std::getenv("VORN_EXIT_DATA")) std::atexit(answer_after_the_exit);
}

// The child: jobs of a start-up sweep and of a download, held by their folder until the process has left
// main. It ends well only if nothing those jobs reach is gone by then.
TEST(JobsPastTheExit, DISABLED_Child) {
  const char* data = std::getenv("VORN_EXIT_DATA");
  const char* folder = std::getenv("VORN_EXIT_FOLDER");
  ASSERT_TRUE(data && folder);
  set_data_dir_override(fs::path(data));
  g_exit_folder = new DeadFolder(folder);
  const std::string dest = (fs::path(folder) / "a.zip").string();
  ASSERT_TRUE(write_atomic(data, "downloads.json", nlohmann::json::array({dest}).dump()));
  sweep_noted_downloads(data);
  // What a download's first and last jobs do, behind its folder.
  post_user_files([folder = std::string(folder), dest = (fs::path(folder) / "b.zip").string()] {
    probe_folder(folder);
    note_download_started(dest);
    note_download_ended(dest);
  });
  ASSERT_TRUE(g_exit_folder->wait_for_callers(2));
}

TEST_F(PartFiles, JobsOnTheUserFilesThreadsOutliveTheExitSafely) {
  fs::path xdg = root_ / "xdg";
  ASSERT_TRUE(run_in_fresh_process("JobsPastTheExit.DISABLED_Child",
                                   {"VORN_EXIT_DATA=" + dir_.string(), "VORN_EXIT_FOLDER=" + out_.string(),
                                    "XDG_DATA_HOME=" + xdg.string()},
                                   std::chrono::seconds(2 * kPatience)));
  // The jobs did their work after the exit, in the data directory they were given.
  EXPECT_EQ(nlohmann::json::parse(get("downloads.json")), nlohmann::json::array());
  EXPECT_FALSE(fs::exists(xdg));
}

// The child: a download of a slow body to the destination given in the environment, until it is killed.
TEST(KilledDownload, DISABLED_Child) {
  const char* data = std::getenv("VORN_KILLED_DATA");
  const char* dest = std::getenv("VORN_KILLED_DEST");
  const char* url = std::getenv("VORN_KILLED_URL");
  ASSERT_TRUE(data && dest && url);
  set_data_dir_override(fs::path(data));
  (void)await_task(download(dest, url), std::chrono::seconds(120));
}

TEST_F(PartFiles, AKilledDownloadsPartFileGoesAtTheNextDownloadAndAtStartUp) {
  std::string dest = (out_ / "world.zip").string();
  auto noted = [&] {
    auto text = read_data_file(dir_, "downloads.json");
    std::vector<std::string> out;
    if (text && *text)
      for (auto& d : nlohmann::json::parse(**text)) out.push_back(d.get<std::string>());
    return out;
  };
  // A download that writes slowly, killed once its part file holds some of the body.
  auto kill_mid_download = [&] {
    pid_t pid = start_fresh_process(
        "KilledDownload.DISABLED_Child",
        {"VORN_KILLED_DATA=" + dir_.string(), "VORN_KILLED_DEST=" + dest,
         "VORN_KILLED_URL=" + signed_.base_url() + "/download?size=50000000&pieceDelayMs=20"});
    ASSERT_GT(pid, 0);
    bool written = wait_until([&] {
      for (auto& p : part_files_in(out_)) {
        std::error_code ec;
        if (fs::file_size(out_ / p, ec) > 0 && !ec) return true;
      }
      return false;
    });
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(written) << "the child wrote nothing";
    ASSERT_EQ(part_files_in(out_).size(), 1u);
    EXPECT_EQ(noted(), std::vector<std::string>{dest});
  };

  kill_mid_download();
  // The next download of that destination removes it, and ends whole.
  auto r = await_task(download(dest, signed_.base_url() + "/download?size=1000"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1000u);
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"world.zip"});
  EXPECT_TRUE(noted().empty());

  kill_mid_download();
  // The next start-up removes it too, and forgets the destination.
  sweep_noted_downloads(dir_);
  EXPECT_TRUE(wait_until([&] { return noted().empty(); }));
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"world.zip"});
}

TEST_F(PartFiles, AFolderThatIsNotThereAtStartUpIsSweptAtALaterOne) {
  // An earlier run was killed while it downloaded to a disk that is not plugged in at this start.
  fs::path disk = root_ / "usb";
  const std::string dest = (disk / "world.zip").string();
  put("downloads.json", nlohmann::json::array({dest}).dump());
  sweep_noted_downloads(dir_);
  ASSERT_TRUE(settle());
  EXPECT_EQ(nlohmann::json::parse(get("downloads.json")), nlohmann::json::array({dest}));

  // It is back at the next start: what the download left goes, and so does the entry.
  fs::create_directories(disk);
  std::ofstream(disk / "world.zip.0123456789ab.part") << "x";
  sweep_noted_downloads(dir_);
  EXPECT_TRUE(wait_until([&] { return nlohmann::json::parse(get("downloads.json")).empty(); }));
  EXPECT_TRUE(part_files_in(disk).empty());
}

TEST_F(PartFiles, AStartUpSweepOfAFolderThatNeverAnswersHoldsUpNoDownload) {
  // An earlier run was killed while it downloaded into a network share and into another folder.
  fs::path share = root_ / "share";
  fs::create_directories(share);
  const std::string stale = "a.zip.0123456789ab.part";
  std::ofstream(share / stale) << "x";
  std::ofstream(out_ / stale) << "x";
  put("downloads.json",
      nlohmann::json::array({(share / "a.zip").string(), (out_ / "a.zip").string()}).dump());
  auto noted = [&] { return nlohmann::json::parse(get("downloads.json")); };

  // The share's server is gone when the program starts again.
  DeadFolder dead(share);
  boost::asio::post(blocking_pool(), [d = dir_] { sweep_noted_downloads(d); });
  ASSERT_TRUE(dead.wait_for_callers(1));
  // The other folder is swept meanwhile, and a download into it goes through.
  EXPECT_TRUE(wait_until([&] { return noted() == nlohmann::json::array({(share / "a.zip").string()}); }));
  EXPECT_TRUE(part_files_in(out_).empty());
  auto later = start_task(download((out_ / "b.zip").string(), signed_.base_url() + "/download?size=1000"));
  bool went_through = later.wait_for(kPatience) == std::future_status::ready;
  EXPECT_TRUE(went_through);

  // The server is back: the share is swept in turn.
  dead.answer();
  ASSERT_EQ(later.wait_for(kPatience), std::future_status::ready);
  auto r = later.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1000u);
  EXPECT_TRUE(wait_until([&] { return noted().empty(); }));
  EXPECT_TRUE(part_files_in(share).empty());
}

}  // namespace
