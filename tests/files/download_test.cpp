// File and backup downloads as the page calls them: the panel's signed address, the stream into the
// download's own part file, the destination replaced only by a whole body, progress and cancellation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "bridge/dispatcher.h"
#include "files/download.h"
#include "peers/fake_panel.h"
#include "peers/signed_url_server.h"
#include "store/panels.h"
#include "store/store_fixture.h"
#include "store/vault.h"
#include "support/await.h"
#include "support/dead_folder.h"
#include "support/settle.h"
#include "util/idle.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test starts with the panel p1 and its key. The fake's signed addresses point at a second
// local server that serves the bytes, and /world.zip is declared 100000 bytes. out_ is a fresh
// folder whose contents are checked for stray part files.
class Downloads : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Transfers is managed on the app before any command runs; BodiesOfEveryShape registers it
    // again on each replacement app.
    app_->manage(std::make_shared<Transfers>());
    ASSERT_TRUE(save_panels(dir_, {{"p1", "Forge", fake_.base_url(), false}}));
    ASSERT_TRUE(store_key("p1", KeyKind::Client, FakePanel::kClientKey));
    fake_.set("signedUrlBase", signed_.base_url());
    fake_.set("files", json{{"srv1", {{"/world.zip", {{"is_file", true}, {"size", 100000}}}}}});
    out_ = root_ / "out";
    fs::create_directories(out_);
  }

  // The daemon's address for the next download request, whatever file is asked for.
  void daemon_answers(const std::string& query) {
    // Replaces the panel's download route so that the signed address carries the given query,
    // which tells the signed server what to send back for that download.
    fake_.set("routes",
              json::array(
                  {json{{"path", "/api/client/servers/srv1/files/download"},
                        {"body", {{"attributes", {{"url", signed_.base_url() + "/download?" + query}}}}}}}));
  }
  Answer download(const std::string& dest, std::string transfer = "t1", std::string path = "/world.zip") {
    return call("files_download", {{"transferId", transfer},
                                   {"panelId", "p1"},
                                   {"identifier", "srv1"},
                                   {"path", path},
                                   {"dest", dest}});
  }
  // Keeps only transfer payloads in emitted order, so front() is the first progress report and
  // back() the last.
  std::vector<json> events() {
    std::vector<json> out;
    for (auto& m : app_->messages())
      if (m.value("event", "") == "vorn://transfer") out.push_back(m["payload"]);
    return out;
  }
  std::vector<std::string> files_in_out() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  FakePanel fake_;
  SignedUrlServer signed_;
  fs::path out_;
};

// The old three-byte file is replaced by the whole 100000-byte pattern, the answer is that byte
// count, and only world.zip is left with no part file beside it.
TEST_F(Downloads, WholeFileArrivesAndReplacesTheDestination) {
  std::string dest = (out_ / "world.zip").string();
  std::ofstream(dest) << "old";
  Answer a = download(dest);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value(), 100000);
  EXPECT_EQ(read(dest), signed_pattern(0, 100000));
  EXPECT_EQ(files_in_out(), std::vector<std::string>{"world.zip"});

  auto asked = fake_.requests_ending("/files/download");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "file=%2Fworld.zip");
  auto got = signed_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].header("authorization"));  // a signed address carries no panel header
  // The signed request gets neither the panel's accept header nor its authorization, but it does
  // get the fixed user agent.
  EXPECT_NE(got[0].header("accept"), "application/vnd.pterodactyl.v1+json");
  EXPECT_EQ(got[0].header("user-agent"), "Vorn/1.0.1");

  auto ev = events();
  ASSERT_GE(ev.size(), 2u);
  // Progress opens at done 0 with the total from the length and closes at done equal to that
  // total.
  EXPECT_EQ(ev.front(), (json{{"id", "t1"}, {"done", 0}, {"total", 100000}}));
  EXPECT_EQ(ev.back(), (json{{"id", "t1"}, {"done", 100000}, {"total", 100000}}));
  // Its members in their declared order.
  for (auto& w : app_->wire()) {
    // Alphabetical order would put "done" before "id"; the wire text shows id first.
    if (w.find("vorn://transfer") != std::string::npos) {
      EXPECT_NE(w.find(R"("payload":{"id":"t1","done":)"), std::string::npos) << w;
    }
  }
}

// Each case gets its own app, so events() holds only that case's messages. A chunked body reports
// a null first total. Refused statuses report nothing and leave the destination untouched. A body
// cut off after the first report also leaves "kept" in place.
TEST_F(Downloads, BodiesOfEveryShape) {
  struct Case {
    std::string query;
    std::string result;  // the answer's number, or the message
    std::optional<json> first_total;
  } cases[] = {
      {"size=0", "0", json(0)},
      {"size=70000&chunked=1", "70000", json()},
      {"data=aGVsbG8", "5", json(5)},
      {"size=3000000&pieceDelayMs=1", "3000000", json(3000000)},
      {"status=403", "Téléchargement refusé par le serveur (403 Forbidden)", std::nullopt},
      {"status=599", "Téléchargement refusé par le serveur (599 <unknown status code>)", std::nullopt},
      {"size=200000&truncate=70000", "Téléchargement interrompu : request or response body error",
       json(200000)},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case writes to its own destination, so a file left by one case cannot satisfy another.
    std::string dest = (out_ / ("f" + std::to_string(n++))).string();
    std::ofstream(dest) << "kept";
    daemon_answers(c.query);
    app_ = std::make_shared<TestApp>();
    app_->manage(std::make_shared<Transfers>());
    Answer a = download(dest);
    EXPECT_EQ(a.ok ? a.value().dump() : a.value().get<std::string>(), c.result) << c.query;
    std::vector<json> ev = events();
    if (c.first_total) {
      ASSERT_FALSE(ev.empty()) << c.query;
      EXPECT_EQ(ev.front()["done"], 0) << c.query;
      EXPECT_EQ(ev.front()["total"], *c.first_total) << c.query;
    } else {
      EXPECT_TRUE(ev.empty()) << c.query;  // no file was touched
    }
    if (a.ok) {
      // On success the size on disk equals the count the command answered.
      EXPECT_EQ(fs::file_size(dest), a.value().get<std::uint64_t>()) << c.query;
    } else {
      EXPECT_EQ(read(dest), "kept") << c.query;
    }
  }
  // No part file stays behind, whatever happened.
  for (auto& name : files_in_out()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// The file x.bin.part exists before any download and must survive every refusal below.
TEST_F(Downloads, RefusalsBeforeAndInsideTheTransfer) {
  std::string dest = (out_ / "x.bin").string();
  std::string old_part = dest + ".part";
  std::ofstream(old_part) << "someone else's";
  struct Case {
    json args;
    const char* message;
    bool asks_panel;
  } cases[] = {
      {{{"dest", "world.zip"}}, "Emplacement de téléchargement invalide", false},
      {{{"dest", out_.string()}}, "Emplacement de téléchargement invalide", false},
      {{{"dest", dest}, {"panelId", "nope"}}, "Panel inconnu", false},
      {{{"dest", dest}, {"transferId", "a b"}}, "Identifiant de transfert invalide", false},
      {{{"dest", dest}, {"identifier", "a/b"}}, "Identifiant de serveur invalide", false},
      {{{"dest", dest}, {"path", "/plugins/../x"}}, "Chemin invalide", false},
      {{{"dest", dest}, {"path", "/missing"}}, "Fichier ou dossier introuvable", true},
  };
  for (const auto& c : cases) {
    fake_.clear_requests();
    json args{{"transferId", "t1"}, {"panelId", "p1"}, {"identifier", "srv1"}, {"path", "/world.zip"}};
    // update merges each case's overrides into valid arguments, so each case breaks exactly one
    // thing.
    args.update(c.args);
    Answer a = call("files_download", args);
    EXPECT_EQ(a.value(), c.message) << args.dump();
    // Only the missing file needs the panel's answer (its 404 wording); every other case is
    // refused locally with no request.
    EXPECT_EQ(fake_.requests().empty(), !c.asks_panel) << args.dump();
  }
  // Only a download's own part file is ever removed.
  EXPECT_EQ(read(old_part), "someone else's");

  // A non-http scheme or an unparseable url is an invalid transfer address, while a non-string url
  // or a missing attributes object is an unexpected reply.
  struct Reply {
    json body;
    const char* message;
  } replies[] = {
      {json{{"attributes", {{"url", "ftp://127.0.0.1/x"}}}},
       "Adresse de transfert invalide renvoyée par le panel"},
      {json{{"attributes", {{"url", "not an address"}}}},
       "Adresse de transfert invalide renvoyée par le panel"},
      {json{{"attributes", {{"url", 5}}}}, "Réponse inattendue du panel"},
      {json{{"url", "http://127.0.0.1/x"}}, "Réponse inattendue du panel"},
  };
  for (const auto& r : replies) {
    fake_.set("routes",
              json::array({json{{"path", "/api/client/servers/srv1/files/download"}, {"body", r.body}}}));
    EXPECT_EQ(download(dest).value(), r.message) << r.body.dump();
  }
  fake_.set("routes",
            json::array({json{{"path", "/api/client/servers/srv1/files/download"}, {"raw", "<html>"}}}));
  EXPECT_EQ(download(dest).value().get<std::string>().rfind("Réponse illisible : ", 0), 0u);
  // An address written in capitals is used as written.
  fake_.set("routes", json::array({json{{"path", "/api/client/servers/srv1/files/download"},
                                        {"body",
                                         {{"attributes",
                                           {{"url", "HTTP://127.0.0.1:" + std::to_string(signed_.port()) +
                                                        "/download?size=3"}}}}}}}));
  // The capitalised scheme reaches the signed server's port and the three-byte body arrives.
  EXPECT_EQ(download(dest).value(), 3);
  EXPECT_TRUE(signed_.requests().size() >= 1);
}

TEST_F(Downloads, CancelledMidStreamLeavesTheDestinationAsItWas) {
  std::string dest = (out_ / "big.bin").string();
  std::ofstream(dest) << "before";
  // The query asks for a large body that stops after its first part, so the download stays running
  // until it is cancelled.
  daemon_answers("size=50000000&stallAfter=65536");  // never whole
  AnswerBox box;
  // handle_call returns without waiting; the answer lands in box when the download ends.
  handle_call(make_call(app_, "files_download",
                        {{"transferId", "big"},
                         {"panelId", "p1"},
                         {"identifier", "srv1"},
                         {"path", "/world.zip"},
                         {"dest", dest}},
                        box));
  // Under way: its length is known.
  ASSERT_TRUE(wait_until([&] { return !events().empty(); }));
  // Cancelling a live transfer answers true; the same id answers false once the download has
  // ended.
  Answer c = call("files_cancel", {{"transferId", "big"}});
  EXPECT_EQ(c.value(), true);
  auto a = box.wait();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value(), "Transfert annulé");
  // The destination keeps its old content and no part file is left in out_.
  EXPECT_EQ(read(dest), "before");
  EXPECT_EQ(files_in_out(), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(call("files_cancel", {{"transferId", "big"}}).value(), false);
}

TEST_F(Downloads, AnEndlessRefusalEndsTheDownloadAtOnce) {
  std::string dest = (out_ / "x.bin").string();
  constexpr std::uint64_t kEndless = 256ull << 20;
  // A 500 whose body is 256 MiB long: the refusal has to be answered without reading that body.
  daemon_answers("status=500&bodySize=" + std::to_string(kEndless));
  Answer a = download(dest);
  EXPECT_EQ(a.value(), "Téléchargement refusé par le serveur (500 Internal Server Error)");
  EXPECT_TRUE(files_in_out().empty());
  // The daemon's body was not read to its end: the download let go of it.
  wait_until([&] {
    auto seen = signed_.requests();
    return !seen.empty() && seen[0].client_left;
  });
  auto got = signed_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].client_left);
  // client_left and fewer than 64 MiB sent show the connection was dropped early.
  EXPECT_LT(got[0].sent, kEndless / 4);
}

TEST_F(Downloads, AStalledDiskHoldsNoOtherRequest) {
  // The disk side of a download stalls (its progress report waits, as a write to a slow disk would) while
  // the daemon has far more to send than is kept in memory.
  std::string dest = (out_ / "slow.bin").string();
  struct Stall {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> stalled{false};
  };
  auto st = std::make_shared<Stall>();
  // Only the first report with done above zero blocks, because exchange lets a single caller
  // through; the zero report at the start passes straight on.
  ProgressSetter stall = [st](std::uint64_t done, std::optional<std::uint64_t>) {
    if (done > 0 && !st->stalled.exchange(true)) st->released.wait();
  };
  // The download and the other request share this client, so the test shows that one stalled disk
  // does not hold the client.
  auto http = std::make_shared<http::Client>(panel_http_options());
  // Five times the write-ahead amount gives the daemon more to send than can be held while the
  // disk side waits.
  constexpr std::uint64_t kSize = 5 * kWriteAhead;
  auto download = start_task(download_to_file(transfer_client(*http),
                                              signed_.base_url() + "/download?size=" + std::to_string(kSize),
                                              std::make_shared<PartFile>(dest), stall));
  wait_until([&] { return st->stalled.load(); });
  ASSERT_TRUE(st->stalled);

  // Meanwhile every other request goes on.
  http::Request other;
  other.url = fake_.base_url() + "/api/client";
  auto answered = start_task(http->send(other));
  // went_through is taken before the release, so it counts only if the request finished while the
  // stall held.
  bool went_through = answered.wait_for(kPatience) == std::future_status::ready;
  st->release.set_value();
  EXPECT_TRUE(went_through);
  if (went_through) {
    EXPECT_TRUE(answered.get());
  }

  // The download went on from where it paused, whole.
  ASSERT_EQ(download.wait_for(kPatience), std::future_status::ready);
  auto r = download.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, kSize);
  EXPECT_EQ(read(dest), signed_pattern(0, kSize));
}

TEST_F(Downloads, AFolderThatStopsAnsweringHoldsUpNoOtherWork) {
  fs::path share = root_ / "share";
  fs::create_directories(share);
  DeadFolder dead(share, false);
  // As many downloads into the folder as the blocking pool has threads, each with a body that keeps coming.
  daemon_answers("size=50000000&pieceDelayMs=1");
  // Filling every blocking-pool thread is what would starve other work if waits on the folder held
  // threads.
  const std::size_t stuck = blocking_thread_count();
  std::vector<std::unique_ptr<AnswerBox>> boxes;
  auto id = [](std::size_t i) { return "stuck-" + std::to_string(i); };
  for (std::size_t i = 0; i < stuck; ++i) {
    boxes.push_back(std::make_unique<AnswerBox>());
    handle_call(make_call(app_, "files_download",
                          {{"transferId", id(i)},
                           {"panelId", "p1"},
                           {"identifier", "srv1"},
                           {"path", "/world.zip"},
                           {"dest", (share / (id(i) + ".bin")).string()}},
                          *boxes.back()));
  }
  // Waits until every stuck download has reported progress, meaning all have started writing
  // before the folder stops answering.
  ASSERT_TRUE(wait_until([&] {
    std::set<std::string> started;
    for (auto& e : events()) started.insert(e["id"].get<std::string>());
    return started.size() == stuck;
  }));
  // The share's server goes away: each of them waits in a write.
  dead.hold();
  // Every download is blocked inside the folder before other work is tried, so its success proves
  // that work was not queued behind them.
  ASSERT_TRUE(dead.wait_for_callers(stuck));

  // A download to another folder goes through, and so do the page's inline commands.
  daemon_answers("size=1000");
  EXPECT_EQ(download((out_ / "world.zip").string(), "elsewhere").value(), 1000);
  EXPECT_TRUE(call("list_panels").ok);

  // The stuck ones can be cancelled; they end once the server is back.
  for (std::size_t i = 0; i < stuck; ++i)
    EXPECT_EQ(call("files_cancel", {{"transferId", id(i)}}).value(), true);
  dead.answer();
  for (auto& box : boxes) {
    auto a = box->wait();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value(), "Transfert annulé");
  }
  // After the server answers again, the cancelled downloads leave no part files in the share.
  EXPECT_TRUE(fs::is_empty(share));
}

// A backup download takes a uuid instead of a path. "a/b" gets the server identifier message, and
// an unknown uuid gets the generic item-not-found wording rather than the file wording.
TEST_F(Downloads, Backups) {
  std::string dest = (out_ / "nightly.tar.gz").string();
  fake_.set("routes",
            json::array({json{{"path", "/api/client/servers/srv1/backups/b-1/download"},
                              {"body",
                               {{"object", "signed_url"},
                                {"attributes", {{"url", signed_.base_url() + "/download?size=4096"}}}}}}}));
  auto args = [&](std::string uuid) {
    return json{
        {"transferId", "b"}, {"panelId", "p1"}, {"identifier", "srv1"}, {"uuid", uuid}, {"dest", dest}};
  };
  Answer a = call("backups_download", args("b-1"));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value(), 4096);
  EXPECT_EQ(read(dest), signed_pattern(0, 4096));
  EXPECT_EQ(call("backups_download", args("a/b")).value(), "Identifiant de serveur invalide");
  EXPECT_EQ(call("backups_download", args("gone")).value(), "Élément introuvable (supprimé entre-temps ?)");
  json rel = args("b-1");
  rel["dest"] = "nightly.tar.gz";
  EXPECT_EQ(call("backups_download", rel).value(), "Emplacement de téléchargement invalide");
  // The label is the destination's file name; "/" has none, so the given fallback is used.
  EXPECT_EQ(download_label(dest, "sauvegarde"), "nightly.tar.gz");
  EXPECT_EQ(download_label("/", "sauvegarde"), "sauvegarde");
}

}  // namespace
