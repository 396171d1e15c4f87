// Uploads from local paths and from the page's bytes: the multipart body the daemon receives (names, bytes,
// folder, exact length), the checks before anything is read or sent, batches over 1000 files, files that
// change while they are sent, and cancellation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include "bridge/dispatcher.h"
#include "files/no_host.h"
#include "files/upload.h"
#include "peers/fake_panel.h"
#include "peers/signed_url_server.h"
#include "store/panels.h"
#include "store/store_fixture.h"
#include "store/vault.h"
#include "support/dead_folder.h"

#include "support/await.h"
#include "support/held_threads.h"
#include "support/settle.h"
#include "util/idle.h"
#include "util/runtime.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class Uploads : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    app_->manage(std::make_shared<Transfers>());
    ASSERT_TRUE(save_panels(dir_, {{"p1", "Forge", fake_.base_url(), false}}));
    ASSERT_TRUE(store_key("p1", KeyKind::Client, FakePanel::kClientKey));
    fake_.set("signedUrlBase", signed_.base_url());
    fake_.set("files", json{{"srv1", json::object()}});
    in_ = root_ / "in";
    fs::create_directories(in_);
  }
  // Writes bytes in binary mode to a file under the test's input folder and returns its path.
  std::string file(const std::string& name, const std::string& bytes) {
    fs::path p = in_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // Every upload uses transfer id u1 and panel p1; dir and server id can be varied to hit the
  // checks.
  Answer upload(json paths, std::string dir = "/plugins", std::string id = "srv1") {
    return call(
        "files_upload",
        {{"transferId", "u1"}, {"panelId", "p1"}, {"identifier", id}, {"dir", dir}, {"paths", paths}});
  }
  // Sends a raw body with headers through the dispatcher and waits for the one answer; a missing
  // answer fails the test and yields an empty Answer.
  Answer upload_bytes(std::string bytes, std::vector<std::pair<std::string, std::string>> headers) {
    RawBody raw;
    raw.bytes = std::move(bytes);
    raw.headers = std::move(headers);
    AnswerBox box;
    handle_call(make_raw_call(app_, "files_upload_bytes", std::move(raw), box));
    auto a = box.wait();
    EXPECT_TRUE(a);
    return a ? *a : Answer{};
  }
  // x-dir is percent-encoded, and the tests expect it to arrive as the folder /world.
  static std::vector<std::pair<std::string, std::string>> headers(std::string name = "save.zip") {
    return {{"x-panel", "p1"},
            {"x-server", "srv1"},
            {"x-dir", "%2Fworld"},
            {"x-name", name},
            {"x-transfer", "b1"}};
  }
  // Client aimed straight at the fake panel, for tests that call upload_files without the
  // dispatcher.
  ApiClient client() {
    http::ClientOptions o = panel_http_options();
    return ApiClient{fake_.base_url(), FakePanel::kClientKey, std::make_shared<http::Client>(o)};
  }
  // Only the payloads of transfer progress messages, in the order they were sent.
  std::vector<json> events() {
    std::vector<json> out;
    for (auto& m : app_->messages())
      if (m.value("event", "") == "vorn://transfer") out.push_back(m["payload"]);
    return out;
  }

  FakePanel fake_;
  SignedUrlServer signed_;
  fs::path in_;
};

TEST_F(Uploads, TheDaemonReceivesEveryFileWithItsEscapedName) {
  std::string a = file("report.txt", "first file");
  std::string b = file("q\"uote.txt", std::string(200000, 'b'));
  std::string c = file("empty", "");
  // The dir plugins/ is given without a leading slash and with a trailing one, and the query below
  // shows it sent as /plugins.
  Answer r = upload({a, b, c}, "plugins/");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value(), 3);
  auto got = signed_.requests();
  ASSERT_EQ(got.size(), 1u);
  const SignedRequest& s = got[0];
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.query.at("directory"), "/plugins");
  EXPECT_EQ(s.query.at("token"), "fake-signed");  // the address's own query comes first and stays
  EXPECT_FALSE(s.header("authorization"));
  EXPECT_TRUE(s.length_matched);
  EXPECT_TRUE(s.multipart_ok);
  ASSERT_EQ(s.parts.size(), 3u);
  EXPECT_EQ(s.parts[0].field, "files");
  EXPECT_EQ(s.parts[0].filename, "report.txt");
  EXPECT_EQ(s.parts[0].bytes, "first file");
  // raw_filename is the header text as sent, with the quote escaped by a backslash; filename is
  // the server's unescaped reading of it.
  EXPECT_EQ(s.parts[1].raw_filename, "q\\\"uote.txt");
  EXPECT_EQ(s.parts[1].filename, "q\"uote.txt");
  EXPECT_EQ(multipart_escape("a\\b\"c"), "a\\\\b\\\"c");
  EXPECT_EQ(s.parts[1].size, 200000u);
  EXPECT_EQ(s.parts[2].size, 0u);
  EXPECT_EQ(s.header("content-type")->rfind("multipart/form-data; boundary=", 0), 0u);
  // The content type prefix is 30 characters long, so the rest is the boundary, which must be 67
  // characters.
  std::string boundary = s.header("content-type")->substr(30);
  EXPECT_EQ(boundary.size(), 4 * 16 + 3);

  auto ev = events();
  ASSERT_FALSE(ev.empty());
  // The last event covers all three files: 10 + 200000 + 0 = 200010 bytes, done equal to total.
  EXPECT_EQ(ev.back(), (json{{"id", "u1"}, {"done", 200010}, {"total", 200010}}));
}

TEST_F(Uploads, RefusedBeforeAnythingIsSent) {
  std::string ok = file("ok.txt", "x");
  fs::create_directories(in_ / "folder");
  std::string big = (in_ / "big.bin").string();
  { std::ofstream(big) << ""; }
  fs::resize_file(big, kUploadLimit + 1);  // sparse: never read
  struct Case {
    json paths;
    std::string dir, id;
    std::string message;
  } cases[] = {
      {{ok, (in_ / "folder").string()},
       "/",
       "srv1",
       "« " + (in_ / "folder").string() + " » est un dossier : compresse-le d'abord"},
      {{(in_ / "missing").string()}, "/", "srv1", "Lecture impossible : No such file or directory"},
      {{big}, "/", "srv1", "Envoi trop volumineux (plus de 512 Mo à la fois)"},
      {{ok}, "/..", "srv1", "Chemin invalide"},
      {{ok}, "/", "a b", "Identifiant de serveur invalide"},
  };
  // Each case has exactly one bad input, and its message is the answer; the loop then checks that
  // none reached the panel's upload endpoint or the signed server.
  for (const auto& c : cases) {
    Answer a = upload(c.paths, c.dir, c.id);
    EXPECT_EQ(a.value(), c.message) << c.paths.dump();
  }
  EXPECT_TRUE(fake_.requests_ending("/files/upload").empty());
  EXPECT_TRUE(signed_.requests().empty());

  // No path: nothing asked, nothing sent, 0 files.
  EXPECT_EQ(upload(json::array()).value(), 0);
  EXPECT_TRUE(fake_.requests().empty());

  // A name that cannot travel in a part header is refused before the panel is asked.
  std::vector<UploadItem> batch;
  // chunk_body builds an item from bytes already in memory; a name with a line break and the name
  // . are both refused by upload_files itself.
  batch.push_back(chunk_body("line\nbreak", std::make_shared<const std::string>("x"), [](std::uint64_t) {}));
  auto r = await_task(upload_files(std::make_shared<NoHost>(), std::make_shared<Transfers>(), client(),
                                   "srv1", "/", std::move(batch), "t", "x"));
  EXPECT_EQ(r.error(), "Nom invalide : « line\nbreak »");
  batch.clear();
  batch.push_back(chunk_body(".", std::make_shared<const std::string>("x"), [](std::uint64_t) {}));
  r = await_task(upload_files(std::make_shared<NoHost>(), std::make_shared<Transfers>(), client(), "srv1",
                              "/", std::move(batch), "t", "x"));
  EXPECT_EQ(r.error(), "Nom invalide : « . »");
  EXPECT_TRUE(signed_.requests().empty());
}

TEST_F(Uploads, LimitsAreCountedBeforeReading) {
  std::string exact = (in_ / "exact.bin").string();
  { std::ofstream(exact) << ""; }
  fs::resize_file(exact, kUploadLimit);
  // A file exactly at the limit is accepted, so the limit check refuses only sizes above it.
  auto total = local_upload_total({exact});
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, kUploadLimit);
  EXPECT_EQ(upload_label({exact}), "exact.bin");
  // One path gives its file name as the label, several give a count.
  EXPECT_EQ(upload_label({exact, exact, exact}), "3 fichiers");
  // The root path has no file name, so it is refused before any item is built.
  EXPECT_EQ(local_upload_items({"/"}, [](std::uint64_t) {}).error(), "Nom de fichier invalide");
}

TEST_F(Uploads, BytesFromThePage) {
  std::string body(150000, 'q');
  // The name is percent-decoded and its spaces around it trimmed before it is put in the part.
  Answer a = upload_bytes(body, headers(" rapport%20final.txt "));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value(), 1);
  auto got = signed_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].query.at("directory"), "/world");
  ASSERT_EQ(got[0].parts.size(), 1u);
  EXPECT_EQ(got[0].parts[0].filename, "rapport final.txt");  // trimmed in the part
  EXPECT_EQ(got[0].parts[0].bytes, body);
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), (json{{"id", "b1"}, {"done", 150000}, {"total", 150000}}));

  signed_.clear();
  // An empty body is still sent as one part of zero bytes and counts as one file.
  a = upload_bytes("", headers());
  EXPECT_EQ(a.value(), 1);
  got = signed_.requests();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].parts.size(), 1u);
  EXPECT_EQ(got[0].parts[0].size, 0u);

  // A JSON call is refused before any header is looked at.
  EXPECT_EQ(call("files_upload_bytes", json::object()).value(), "Contenu binaire attendu");
  auto h = headers();
  // Index 3 is the x-name entry, so only that header is missing.
  h.erase(h.begin() + 3);
  EXPECT_EQ(upload_bytes("x", h).value(), "En-tête manquant : x-name");
}

TEST_F(Uploads, HeaderValues) {
  struct Case {
    std::optional<std::string> value;
    std::string result;
  } cases[] = {
      {"rapport%20final.txt", "rapport final.txt"},
      {"100%+x", "100%+x"},
      {"%41%zz%4", "A%zz%4"},
      {"", ""},
      {"a\tb", "a\tb"},
      {std::nullopt, "error: En-tête manquant : x-name"},
      {"caf\xC3\xA9", "error: En-tête manquant : x-name"},
      {"%FF", "error: En-tête invalide : x-name"},
      {"%C3%A9", "é"},
  };
  // read_header percent-decodes valid escapes and keeps malformed ones as written; raw non-ASCII
  // bytes count as missing, and an escape that decodes to bytes that are not valid text is refused
  // as invalid, while a valid two-byte escape decodes.
  for (const auto& c : cases) {
    auto r = read_header(c.value, "x-name");
    EXPECT_EQ(r ? *r : "error: " + r.error(), c.result) << c.value.value_or("(none)");
  }
}

TEST_F(Uploads, DaemonRefusalAndThousandFileBatches) {
  // This route makes the signed address answer 413, and the command's answer carries that status
  // and its reason.
  fake_.set(
      "routes",
      json::array({json{{"path", "/api/client/servers/srv1/files/upload"},
                        {"body", {{"attributes", {{"url", signed_.base_url() + "/upload?status=413"}}}}}}}));
  EXPECT_EQ(upload_bytes("x", headers()).value(), "Envoi refusé par le serveur (413 Payload Too Large)");
  fake_.set("routes", json::array());
  fake_.clear_requests();
  signed_.clear();

  std::vector<UploadItem> batch;
  // 1001 items split into a batch of 1000 and a batch holding only f1000.
  for (int i = 0; i < 1001; ++i)
    batch.push_back(
        chunk_body("f" + std::to_string(i), std::make_shared<const std::string>("x"), [](std::uint64_t) {}));
  auto r = await_task(upload_files(std::make_shared<NoHost>(), std::make_shared<Transfers>(), client(),
                                   "srv1", "/", std::move(batch), "t", "x"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1001u);
  EXPECT_EQ(fake_.requests_ending("/files/upload").size(), 2u);  // a fresh address for each request
  auto got = signed_.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].parts.size(), 1000u);
  EXPECT_EQ(got[1].parts.size(), 1u);
  EXPECT_EQ(got[1].parts[0].filename, "f1000");
}

TEST_F(Uploads, AnEndlessAnswerEndsTheUploadAtOnce) {
  // 256 MiB of answer body; the upload must stop reading long before the end of it.
  constexpr std::uint64_t kEndless = 256ull << 20;
  struct Case {
    int status;
    std::string answer;
  } cases[] = {
      {200, "1"},
      {500, "\"Envoi refusé par le serveur (500 Internal Server Error)\""},
  };
  for (const auto& c : cases) {
    signed_.clear();
    fake_.set(
        "routes",
        json::array({json{{"path", "/api/client/servers/srv1/files/upload"},
                          {"body",
                           {{"attributes",
                             {{"url", signed_.base_url() + "/upload?status=" + std::to_string(c.status) +
                                          "&bodySize=" + std::to_string(kEndless)}}}}}}}));
    // The value is compared as JSON text: the number 1 on success, a quoted refusal message on
    // 500.
    EXPECT_EQ(upload_bytes("x", headers()).value().dump(), c.answer);
    // The daemon's answer was not read to its end: the upload let go of it.
    wait_until([&] { return !signed_.requests().empty(); });
    auto got = signed_.requests();
    ASSERT_EQ(got.size(), 1u) << c.status;
    EXPECT_TRUE(got[0].client_left) << c.status;
    // Less than a quarter of the answer was sent before the client let go.
    EXPECT_LT(got[0].sent, kEndless / 4) << c.status;
  }
}

TEST_F(Uploads, APipeAmongThePathsIsRefusedWithoutWaitingOnIt) {
  std::string ok = file("ok.txt", "x");
  std::string pipe = (in_ / "pipe").string();
  // A named pipe among the paths: opening it for reading could block, so the check must refuse it
  // without opening it that way.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Answer a = upload({ok, pipe});
  // Should a reader be waiting on the pipe after all, a writer lets it go.
  int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  if (w >= 0) ::close(w);
  EXPECT_EQ(a.value(), "Lecture impossible : not a regular file");
  EXPECT_TRUE(fake_.requests_ending("/files/upload").empty());

  // A path that turns into a pipe once it was measured is refused when its turn comes, without waiting.
  std::string later = file("later.bin", "abc");
  // The item records size 3 while the path is still a regular file; the path is then swapped for a
  // pipe before the read.
  UploadItem item = file_item("later.bin", later, 3, [](std::uint64_t) {});
  fs::remove(later);
  ASSERT_EQ(::mkfifo(later.c_str(), 0600), 0);
  char buf[8];
  auto read = item.read(buf, sizeof buf);
  w = ::open(later.c_str(), O_WRONLY | O_NONBLOCK);
  if (w >= 0) ::close(w);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "not a regular file");
}

// An item whose reads give `actual` bytes while it announced `announced`.
UploadItem changing(std::string name, std::uint64_t announced, std::uint64_t actual) {
  UploadItem item;
  item.name = std::move(name);
  item.size = announced;
  // left is shared by every call of read, so successive reads give actual bytes in total and then
  // zero.
  auto left = std::make_shared<std::uint64_t>(actual);
  item.read = [left](char* buf, std::size_t len) -> Result<std::size_t> {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, *left));
    std::memset(buf, 'z', n);
    *left -= n;
    return n;
  };
  return item;
}

// Traced: 40000 bytes for 100000 announced ends short, and 100001 for 100000 gives one byte too
// many; both fail with the same message.
TEST_F(Uploads, FilesThatChangeWhileSentFail) {
  for (auto [announced, actual] :
       {std::pair<std::uint64_t, std::uint64_t>{100000, 40000}, {100000, 100001}}) {
    std::vector<UploadItem> batch;
    batch.push_back(changing("moving.log", announced, actual));
    auto r = await_task(upload_files(std::make_shared<NoHost>(), std::make_shared<Transfers>(), client(),
                                     "srv1", "/", std::move(batch), "t", "x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Lecture impossible : moving.log: file changed size while being sent") << actual;
  }
  // What the daemon got was never a whole body.
  for (auto& s : signed_.requests()) EXPECT_FALSE(s.length_matched && s.multipart_ok);
}

TEST_F(Uploads, ACancelSentRightAfterTheStartCancelsEveryKindOfTransfer) {
  // The panel keeps the signed addresses to itself: only a cancel ends these transfers.
  for (const char* held : {"/api/client/servers/srv1/files/upload", "/api/client/servers/srv1/files/download",
                           "/api/client/servers/srv1/backups/b-1/download"})
    fake_.hold(held);
  std::string dest = (in_ / "copy.bin").string();
  std::string local = file("a.txt", "a");
  RawBody bytes;
  bytes.bytes = "a";
  bytes.headers = headers("a.txt");
  struct Case {
    std::string command;
    std::string id;
    json args;  // null: the raw body above
  } cases[] = {
      {"files_download",
       "c1",
       {{"transferId", "c1"}, {"panelId", "p1"}, {"identifier", "srv1"}, {"path", "/a.txt"}, {"dest", dest}}},
      {"backups_download",
       "c2",
       {{"transferId", "c2"}, {"panelId", "p1"}, {"identifier", "srv1"}, {"uuid", "b-1"}, {"dest", dest}}},
      {"files_upload",
       "c3",
       {{"transferId", "c3"}, {"panelId", "p1"}, {"identifier", "srv1"}, {"dir", "/"}, {"paths", {local}}}},
      {"files_upload_bytes", "b1", nullptr},
  };
  for (const auto& c : cases) {
    AnswerBox box;
    {
      // The cancel runs before the transfer's task does.
      HeldThreads held(runtime(), runtime_thread_count());
      ASSERT_TRUE(held.wait(std::chrono::steady_clock::now() + kPatience));
      handle_call(c.args.is_null() ? make_raw_call(app_, c.command, bytes, box)
                                   : make_call(app_, c.command, c.args, box));
      // The cancel returns true, which shows the id was already registered before any task ran.
      EXPECT_EQ(call("files_cancel", {{"transferId", c.id}}).value(), true) << c.command;
    }
    // The answer must come while the panel still holds its reply, so it is checked before release.
    bool answered = wait_until([&] { return box.count() > 0; });
    fake_.release();
    auto a = box.wait();
    ASSERT_TRUE(a) << c.command;
    EXPECT_TRUE(answered) << c.command;
    EXPECT_EQ(a->value(), "Transfert annulé") << c.command;
    // The holds are set again for the next case.
    for (const char* held :
         {"/api/client/servers/srv1/files/upload", "/api/client/servers/srv1/files/download",
          "/api/client/servers/srv1/backups/b-1/download"})
      fake_.hold(held);
  }
  fake_.release();
  // A command refused for its arguments leaves nothing reserved.
  EXPECT_EQ(call("files_upload", {{"transferId", "c5"}, {"panelId", "p1"}}).ok, false);
  ASSERT_TRUE(settle());  // its task is over
  // The refused command's task has ended, so its id is no longer reserved and the cancel finds
  // nothing.
  EXPECT_EQ(call("files_cancel", {{"transferId", "c5"}}).value(), false);
}

TEST_F(Uploads, LocalFilesThatStopAnsweringHoldUpNoOtherWork) {
  fs::path share = root_ / "share";
  fs::create_directories(share);
  auto shared = [&](std::size_t i) { return (share / ("s" + std::to_string(i) + ".txt")).string(); };
  // One file per blocking-pool thread, so that many stuck reads fill the pool.
  const std::size_t n = blocking_thread_count();
  for (std::size_t i = 0; i < n; ++i) std::ofstream(shared(i)) << "shared";
  std::string mine = file("mine.txt", "mine");

  // Starts a command; what it gives checks that it ended well, once it has.
  auto command = [&](const std::string& name, json args) -> std::function<bool()> {
    auto box = std::make_shared<AnswerBox>();
    handle_call(make_call(app_, name, std::move(args), *box));
    return [box] {
      auto a = box->wait();
      return a && a->ok;
    };
  };
  auto transfers = std::make_shared<Transfers>();
  // Each way of reading the user's files, as many at once as the blocking pool has threads.
  struct Kind {
    const char* what;
    std::function<std::function<bool()>(std::size_t)> start;
  } kinds[] = {
      {"files_upload",
       [&](std::size_t i) {
         return command("files_upload", {{"transferId", "s" + std::to_string(i)},
                                         {"panelId", "p1"},
                                         {"identifier", "srv1"},
                                         {"dir", "/"},
                                         {"paths", {shared(i)}}});
       }},
      {"files_walk_local",
       [&](std::size_t i) {
         return command("files_walk_local", {{"paths", {shared(i)}}});
       }},
      {"the body of an upload",
       [&](std::size_t i) -> std::function<bool()> {
         std::vector<UploadItem> batch;
         // The item has the measured size 6 and no progress callback.
         batch.push_back(file_item("s.txt", shared(i), 6, nullptr));
         auto sent = start_task(upload_files(std::make_shared<NoHost>(), transfers, client(), "srv1", "/",
                                             std::move(batch), "e" + std::to_string(i), "s.txt"))
                         .share();
         return [sent] { return sent.wait_for(kPatience) == std::future_status::ready && sent.get(); };
       }},
  };
  for (const auto& k : kinds) {
    // While dead is alive, reads in the share folder stay stuck until answer is called.
    DeadFolder dead(share);
    std::vector<std::function<bool()>> ends;
    for (std::size_t i = 0; i < n; ++i) ends.push_back(k.start(i));
    // All n callers must be stuck in the folder before the other work is tried.
    EXPECT_TRUE(dead.wait_for_callers(n)) << k.what;
    // An upload from another folder goes through, and so do the page's inline commands.
    EXPECT_EQ(upload({mine}).value(), 1) << k.what;
    EXPECT_TRUE(call("list_panels").ok) << k.what;
    dead.answer();
    // Once the folder answers, every stuck command must still end well.
    for (auto& ended_well : ends) EXPECT_TRUE(ended_well()) << k.what;
  }
}

TEST_F(Uploads, CancelledDuringTheBody) {
  auto transfers = std::make_shared<Transfers>();
  std::vector<UploadItem> batch;
  UploadItem slow;
  slow.name = "slow.bin";
  // 256 MiB announced, far more than the body can send before the cancel is taken in.
  slow.size = 256ull << 20;
  // The first piece goes at once; the next ones wait until the test has cancelled, then trickle (the
  // cancel is taken in long before the body could end).
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, cancelled = false;
  };
  auto gate = std::make_shared<Gate>();
  // The first read marks started and wakes the test; later reads wait for the cancel, then sleep 5
  // ms per piece.
  slow.read = [gate](char* buf, std::size_t len) -> Result<std::size_t> {
    std::unique_lock lk(gate->mu);
    if (gate->started) {
      gate->cv.wait_for(lk, kPatience, [&] { return gate->cancelled; });
      lk.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      gate->started = true;
      gate->cv.notify_all();
    }
    // Each read fills at most one upload piece, and never more than the buffer length.
    std::size_t n = std::min(len, kUploadPiece);
    std::memset(buf, 's', n);
    return n;
  };
  batch.push_back(std::move(slow));
  auto f = start_task(upload_files(std::make_shared<NoHost>(), transfers, client(), "srv1", "/",
                                   std::move(batch), "slow", "slow.bin"));
  {
    std::unique_lock lk(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lk, kPatience, [&] { return gate->started; }));
  }
  // The cancel is sent only after the first piece was read, so it lands while the body is being
  // sent.
  EXPECT_TRUE(cancel_transfer(*transfers, "slow"));
  {
    std::lock_guard lk(gate->mu);
    gate->cancelled = true;
    gate->cv.notify_all();
  }
  ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(f.get().error(), "Transfert annulé");
}

}  // namespace
