/*
 * Runs the update_check and update_install commands end to end against a FakeUpdateServer. A check
 * fetches the manifest and answers a summary, and stores a newer release as the pending update in
 * the app's Pending state. An install takes that pending update, downloads the package while
 * reporting progress on a channel, and verifies the minisign signature and its signed version. It
 * then replaces the target executable and hands over to the RestartStep instead of answering.
 * Every failure leaves the old executable in place and no extra file in its folder, and the
 * download limits cut off oversized or endless downloads.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/pending.h"
#include "app/startup.h"
#include "app/updater.h"
#include "peers/fake_update_server.h"
#include "support/manual_clock.h"
#include "support/minisign_keys.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "util/runtime.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// Two keys made once per process: packages signed with release_key are accepted, those signed with
// stranger_key must be refused.
const SigningKey& release_key() {
  static SigningKey k;
  return k;
}
const SigningKey& stranger_key() {
  static SigningKey k;
  return k;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A package big enough to come in several pieces.
std::string make_package(std::string_view version) {
  // Starts with a script line naming the version, then appends filler bytes that depend only on
  // their position until the size reaches 150000. The same version always gives the same bytes.
  std::string p = fmt::format("#!/bin/sh\necho {}\n", version);
  for (int i = 0; p.size() < 150000; ++i) p += static_cast<char>((i * 131 + 7) & 0xff);
  return p;
}

// Answers left alone by the restart step: the process would have ended with them unanswered.
struct Restarts {
  std::mutex mu;
  std::vector<Invocation> calls;
  std::vector<std::string> executables;
  // The step keeps each invocation instead of answering it, so a successful install leaves its
  // AnswerBox empty. The lambda captures this, so Restarts must outlive every install started in
  // the test.
  RestartStep step() {
    return [this](Invocation inv, const std::string& exe) {
      std::lock_guard lk(mu);
      calls.push_back(std::move(inv));
      executables.push_back(exe);
    };
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return executables.size();
  }
};

class Updater : public ::testing::Test {
 protected:
  // The target starts as a small file with mode 0755, so the tests can check that a replacement
  // keeps the mode. The settings give 1.0.1 as the current version and the release key as the
  // trusted key.
  void SetUp() override {
    dir_ = tmp_.path;
    target_ = dir_ / "vorn";
    std::ofstream(target_, std::ios::binary) << "old executable";
    fs::permissions(target_, fs::perms(0755));
    register_startup_states(*app_);
    settings_ = UpdaterSettings{server_.url("/dl/vorn/latest.json"), release_key().pubkey_setting(), "1.0.1",
                                target_.string(), DownloadLimits{}};
  }

  // Publishes a release: the package at /dl/vorn/<version>/vorn and a manifest that announces it.
  void publish(const std::string& version, const std::string& package, const std::string& signature_text,
               UpdateReply package_reply = {}, json extra = json::object()) {
    // The package body always overwrites the reply's body, so callers pass only the status, length
    // and pacing options. update merges extra over the top-level manifest keys, replacing any key
    // both define.
    package_reply.body = package;
    server_.set("/dl/vorn/" + version + "/vorn", package_reply);
    json manifest = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server_.url("/dl/vorn/" + version + "/vorn")}, {"signature", signature_text}}}}}};
    manifest.update(extra);
    server_.set("/dl/vorn/latest.json", UpdateReply{200, manifest.dump()});
  }
  void publish_signed(const std::string& version, const std::string& signed_version, UpdateReply reply = {}) {
    std::string package = make_package(version);
    publish(version, package, base64(release_key().sign(package, "timestamp:1\tversion:" + signed_version)),
            reply);
  }

  // The command runs detached on the shared runtime while the test waits on the box. A missing
  // answer fails the test and returns a failed placeholder, so callers can still read the result.
  Answer check(UpdaterSettings settings) {
    AnswerBox box;
    boost::asio::co_spawn(
        runtime(),
        update_check_with(make_call(app_, "update_check", json::object(), box), std::move(settings)),
        boost::asio::detached);
    auto a = box.wait();
    EXPECT_TRUE(a) << "no answer";
    return a ? *a : Answer{false, "\"no answer\""};
  }
  Answer check() { return check(settings_); }

  // Starts an install; its answer (if any) goes to `box`.
  void install(AnswerBox& box, json args = {{"onProgress", {{"__channel", "progress-1"}}}}) {
    boost::asio::co_spawn(runtime(),
                          update_install_with(make_call(app_, "update_install", args, box), restarts_.step()),
                          boost::asio::detached);
  }
  Answer install_answer(json args = {{"onProgress", {{"__channel", "progress-1"}}}}) {
    AnswerBox box;
    install(box, args);
    auto a = box.wait();
    EXPECT_TRUE(a) << "no answer";
    return a ? *a : Answer{false, "\"no answer\""};
  }
  // Waits (bounded) until the install handed over to the new version, the n-th time.
  bool wait_restart(std::size_t n = 1) {
    return wait_until([&] { return restarts_.count() >= n; });
  }

  // Reads Pending::update under its mutex, so a check or install running on the runtime does not
  // race with the test.
  bool pending() {
    auto p = app_->state<Pending>();
    std::lock_guard lk(p->mu);
    return p->update.has_value();
  }

  // The progress messages of the channel, in the order sent.
  std::vector<json> progress() {
    std::vector<json> out;
    for (auto& m : app_->messages())
      if (m["type"] == "channel" && m["channel"] == "progress-1") {
        // Each message's index must equal its position, so the channel numbers its messages from 0
        // with no gaps.
        EXPECT_EQ(m["index"], out.size());
        out.push_back(m["message"]);
      }
    return out;
  }

  // Lists everything in the target's folder other than the target itself, such as a leftover
  // temporary download.
  std::vector<fs::path> stray_files() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir_))
      if (e.path() != target_) out.push_back(e.path());
    return out;
  }

  TempDir tmp_;
  FakeUpdateServer server_;
  std::shared_ptr<TestApp> app_ = std::make_shared<TestApp>();
  fs::path dir_, target_;
  UpdaterSettings settings_;
  std::deque<AnswerBox> boxes_;  // outlive the calls that the restart step keeps
  Restarts restarts_;
};

// Notes are returned verbatim when they have text. Whitespace-only notes, null notes and absent
// notes all come back as null. pub_date is never part of the reply, and every case stores a
// pending update.
TEST_F(Updater, CheckAnswersTheSummaryAndKeepsTheUpdate) {
  struct Case {
    json notes;  // absent when discarded
    std::string reply;
  } cases[] = {
      {"  Corrections\nmineures ",
       R"({"version":"1.2.0","current":"1.0.1","notes":"  Corrections\nmineures "})"},
      {" \n\t\u00a0", R"({"version":"1.2.0","current":"1.0.1","notes":null})"},
      {json(), R"({"version":"1.2.0","current":"1.0.1","notes":null})"},
      {json::value_t::discarded, R"({"version":"1.2.0","current":"1.0.1","notes":null})"},
  };
  for (auto& c : cases) {
    json extra = {{"pub_date", "2024-05-01T10:00:00Z"}};
    // A discarded json value marks the case where the manifest has no notes key at all.
    if (!c.notes.is_discarded()) extra["notes"] = c.notes;
    publish("1.2.0", "pkg", "sig", {}, extra);
    Answer a = check();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, c.reply);
    EXPECT_TRUE(pending());
  }
  EXPECT_EQ(server_.requests().front(), "/dl/vorn/latest.json");
}

// Each case first stores a pending update and then gets no newer release: an empty 204, the same
// version, an older one, or a pre-release of the current one. The answer is null and the pending
// update is cleared.
TEST_F(Updater, CheckWithoutNewerReleaseClearsThePendingUpdate) {
  struct Case {
    UpdateReply manifest;
  } cases[] = {
      {UpdateReply{204, ""}},
      {UpdateReply{200, R"({"version":"1.0.1","platforms":{}})"}},
      {UpdateReply{200, R"({"version":"1.0.0","platforms":{}})", false}},
      {UpdateReply{200, R"({"version":"1.0.1-rc.1","platforms":{}})"}},
  };
  for (auto& c : cases) {
    publish("1.2.0", "pkg", "sig");
    ASSERT_TRUE(check().ok);
    ASSERT_TRUE(pending());
    server_.set("/dl/vorn/latest.json", c.manifest);
    Answer a = check();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "null");
    EXPECT_FALSE(pending());
  }
}

// Each case is an HTTP error, bad JSON, no package for this platform, or a body that disagrees
// with its Content-Length. It fails with the common prefix and leaves the pending update from the
// first check in place.
TEST_F(Updater, FailedChecksLeaveThePendingUpdate) {
  publish("1.2.0", "pkg", "sig");
  ASSERT_TRUE(check().ok);
  const std::string prefix = "Vérification des mises à jour impossible : ";
  struct Case {
    UpdateReply manifest;
    std::string message;
  } cases[] = {
      {UpdateReply{500, "boom"}, prefix + "le serveur a répondu 500 Internal Server Error"},
      {UpdateReply{404, ""}, prefix + "le serveur a répondu 404 Not Found"},
      {UpdateReply{200, "{not json"}, prefix + "manifeste illisible : JSON invalide"},
      {UpdateReply{200, R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"},
       prefix + "manifeste illisible : aucun paquet pour « linux-x86_64 »"},
      {UpdateReply{200, R"({"version":"1.2.0","platforms":{}})", true, 10},
       prefix + "request or response body error"},
  };
  for (auto& c : cases) {
    server_.set("/dl/vorn/latest.json", c.manifest);
    Answer a = check();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value(), c.message);
    EXPECT_TRUE(pending());
  }
}

// Each setting problem is reported without any request: no URL, no key, or a key that does not
// parse.
TEST_F(Updater, SettingsThatCannotMakeAnUpdater) {
  struct Case {
    UpdaterSettings settings;
    std::string message;
  } cases[] = {
      {{"", release_key().pubkey_setting(), "1.0.1", "", {}},
       "Aucune adresse de mise à jour n'est configurée"},
      {{server_.url("/dl/vorn/latest.json"), "", "1.0.1", "", {}},
       "Mises à jour désactivées : aucune clé publique de signature n'est configurée"},
      {{server_.url("/dl/vorn/latest.json"), "bm90IGEga2V5", "1.0.1", "", {}},
       "Clé publique de mise à jour invalide"},
  };
  for (auto& c : cases) {
    Answer a = check(c.settings);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value(), c.message);
  }
  // The build's own settings: the default build has no key, so it never reaches the network.
  if (std::string(VORN_UPDATE_PUBKEY).empty()) {
    Answer a = check(build_updater_settings());
    EXPECT_EQ(a.value(), "Mises à jour désactivées : aucune clé publique de signature n'est configurée");
  }
  EXPECT_TRUE(server_.requests().empty());
}

// Runs twice, with and without a Content-Length. Each round uses a fresh TestApp, so the pending
// state and messages do not carry over. The restart count does carry over, which is why installs
// keeps a running total.
TEST_F(Updater, InstallReplacesTheExecutableAndHandsOver) {
  std::size_t installs = 0;
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length);
    app_ = std::make_shared<TestApp>();
    register_startup_states(*app_);
    std::string package = make_package("1.2.0");
    publish("1.2.0", package, base64(release_key().sign(package, "timestamp:1\tfile:vorn\tversion:1.2.0")),
            UpdateReply{200, "", with_length});
    ASSERT_TRUE(check().ok);

    AnswerBox& box = boxes_.emplace_back();
    install(box);
    ASSERT_TRUE(wait_restart(++installs));
    ASSERT_TRUE(settle());
    EXPECT_EQ(box.count(), 0u);  // the program ends instead of answering
    EXPECT_FALSE(pending());
    EXPECT_EQ(restarts_.executables.back(), target_.string());
    EXPECT_TRUE(read_file(target_) == package) << "executable not replaced";
    // The mode bits of the new executable match the old file's 0755.
    EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(stray_files().empty());

    auto messages = progress();
    ASSERT_FALSE(messages.empty());
    std::uint64_t last = 0;
    // Each progress message holds only done and total. done strictly grows and ends at the package
    // size, and total is the size only when the server sent a length.
    for (auto& m : messages) {
      EXPECT_EQ(m.size(), 2u);
      EXPECT_GT(m["done"].get<std::uint64_t>(), last);
      last = m["done"];
      EXPECT_EQ(m["total"], with_length ? json(package.size()) : json(nullptr));
    }
    EXPECT_EQ(last, package.size());
    // The new executable replaced the old one.
    std::ofstream(target_, std::ios::binary) << "old executable";
  }
}

// A legacy, non-prehashed signature whose trusted comment has only a version is still accepted.
TEST_F(Updater, InstallAcceptsLegacySignatures) {
  std::string package = make_package("1.3.0");
  publish("1.3.0", package, base64(release_key().sign(package, "version:1.3.0", true)));
  ASSERT_TRUE(check().ok);
  install(boxes_.emplace_back());
  ASSERT_TRUE(wait_restart());
  EXPECT_TRUE(read_file(target_) == package) << "executable not replaced";
}

// Each case fails and leaves the old executable with no stray file. A signature that does not
// match, or that names another version, is refused. Errors before or during the download are
// reported as failures. progress says whether the download happened before the failure.
TEST_F(Updater, RefusedAndFailedInstallsWriteNothing) {
  const std::string refused = "Mise à jour refusée : sa signature ne correspond pas à celle de Vorn.";
  const std::string failed = "Installation de la mise à jour impossible : ";
  std::string package = make_package("1.2.0");
  auto sig = [&](const SigningKey& k, std::string_view data, std::string comment) {
    return base64(k.sign(data, comment));
  };
  struct Case {
    std::string name;
    std::string signature;
    UpdateReply reply;
    std::string message;
    bool progress;  // the package was downloaded
  } cases[] = {
      {"other data", sig(release_key(), "something else", "version:1.2.0"), {}, refused, true},
      {"other key", sig(stranger_key(), package, "version:1.2.0"), {}, refused, true},
      {"other version", sig(release_key(), package, "timestamp:1\tversion:1.1.0"), {}, refused, true},
      {"no version",
       sig(release_key(), package, "timestamp:1\tfile:vorn"),
       {},
       failed + "la signature ne nomme aucune version",
       true},
      {"not base64", "not base64!", {}, failed + "signature illisible : Base64 invalide", false},
      {"not minisign", base64("untrusted comment: x\nAAAA\n"), {}, refused, false},
      {"missing package", sig(release_key(), package, "version:1.2.0"), UpdateReply{404, ""},
       failed + "le serveur a répondu 404 Not Found", false},
      {"cut short", sig(release_key(), package, "version:1.2.0"), UpdateReply{200, "", true, 1000},
       failed + "request or response body error", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = std::make_shared<TestApp>();
    register_startup_states(*app_);
    publish("1.2.0", package, c.signature, c.reply);
    // After publishing, the package address is made to answer 404, so the manifest still points at
    // a missing package.
    if (c.reply.status == 404) server_.set("/dl/vorn/1.2.0/vorn", UpdateReply{404, "gone"});
    ASSERT_TRUE(check().ok);
    Answer a = install_answer();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value(), c.message);
    EXPECT_EQ(progress().empty(), !c.progress);
    EXPECT_EQ(read_file(target_), "old executable");
    EXPECT_TRUE(stray_files().empty());
    EXPECT_FALSE(pending());
    // The update was taken: a second install has nothing to do.
    EXPECT_EQ(install_answer().value(), "Aucune mise à jour en attente");
  }
  EXPECT_EQ(restarts_.count(), 0u);
}

// A target in a missing folder or under /proc cannot be written. The install reports the write
// error and creates no file at the target.
TEST_F(Updater, UnwritableTarget) {
  for (std::string target :
       {(dir_ / "missing-folder" / "vorn").string(), std::string("/proc/vorn-update-test")}) {
    SCOPED_TRACE(target);
    settings_.target = target;
    publish_signed("1.2.0", "1.2.0");
    ASSERT_TRUE(check().ok);
    Answer a = install_answer();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value().get<std::string>().rfind(
                  "Installation de la mise à jour impossible : écriture impossible dans « ", 0),
              0u)
        << a.text;
    EXPECT_FALSE(fs::exists(target));
  }
  // A target that cannot be replaced (a folder): the temporary file goes away again.
  fs::create_directories(dir_ / "folder" / "inside");
  settings_.target = (dir_ / "folder").string();
  publish_signed("1.2.0", "1.2.0");
  ASSERT_TRUE(check().ok);
  Answer a = install_answer();
  EXPECT_EQ(
      a.value().get<std::string>().rfind("Installation de la mise à jour impossible : remplacement de « ", 0),
      0u)
      << a.text;
  EXPECT_TRUE(stray_files().size() == 1 && stray_files()[0] == dir_ / "folder");
  EXPECT_EQ(restarts_.count(), 0u);
}

// With no pending update, or with onProgress missing or not a channel, the install is refused. The
// bad-argument cases leave the pending update, and no request besides the one check is made.
TEST_F(Updater, InstallNeedsAPendingUpdateAndAChannel) {
  EXPECT_EQ(install_answer().value(), "Aucune mise à jour en attente");
  publish_signed("1.2.0", "1.2.0");
  ASSERT_TRUE(check().ok);
  struct Case {
    json args;
    std::string message;
  } cases[] = {
      {json::object(),
       "invalid args `onProgress` for command `update_install`: command update_install missing "
       "required key onProgress"},
      {{{"onProgress", "progress-1"}},
       "invalid args `onProgress` for command `update_install`: invalid type: string \"progress-1\", "
       "expected a "
       "channel"},
  };
  for (auto& c : cases) {
    Answer a = install_answer(c.args);
    EXPECT_EQ(a.value(), c.message);
    EXPECT_TRUE(pending());  // refused before anything else
  }
  EXPECT_EQ(server_.requests().size(), 1u);  // the check only
}

// Four downloads that would never finish on their own: a byte every 20 ms, bytes as fast as they
// are read, one byte held back before a fast stream, and an announced length above the limit. Time
// or size cuts each one off with no file written and no restart.
TEST_F(Updater, DownloadsThatNeverEndAreCutOffAndRunOnlyOnce) {
  const std::string failed = "Installation de la mise à jour impossible : ";
  UpdateReply slow{200, "", false};
  slow.pieces = 1;
  slow.gap = std::chrono::milliseconds(20);
  slow.endless = 1;  // a byte every 20 ms, for ever
  UpdateReply fast{200, "", false};
  fast.pieces = 1;
  fast.gap = std::chrono::milliseconds(1);
  fast.endless = 64 << 10;  // as fast as it is read, for ever
  UpdateReply held = fast;
  held.body = "x";
  held.held = true;  // one byte, then nothing until let go, then as fast as it is read
  // 8u << 20 bytes is 8 MiB, while every case here limits packages to 1 MiB (1 << 20 bytes).
  UpdateReply announced{200, "", true, 8u << 20};  // a Content-Length of over 8 MiB
  struct Case {
    std::string name;
    UpdateReply reply;
    std::uint64_t max_bytes;
    std::chrono::seconds time_limit;
    // The time limit runs out on a clock of the test's own, once the download is under way.
    bool on_test_clock;
    std::string message;
  } cases[] = {
      {"slow endless body", slow, std::uint64_t{512} << 20, std::chrono::minutes(30), true,
       failed + "téléchargement trop long (plus de 30 min)"},
      {"fast endless body", fast, std::uint64_t{1} << 20, std::chrono::seconds(60), false,
       failed + "le paquet dépasse 1 Mio"},
      {"held endless body", held, std::uint64_t{1} << 20, std::chrono::seconds(60), false,
       failed + "le paquet dépasse 1 Mio"},
      {"announced too large", announced, std::uint64_t{1} << 20, std::chrono::seconds(60), false,
       failed + "le paquet dépasse 1 Mio"},
  };
  auto clock = std::make_shared<ManualClock>();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = std::make_shared<TestApp>();
    register_startup_states(*app_);
    // The time limit uses the manual clock only for the slow case. The others keep a real
    // 60-second limit that the size limit is meant to beat.
    settings_.limits = {c.max_bytes, c.time_limit};
    if (c.on_test_clock) settings_.limits.clock = clock;
    publish_signed("1.2.0", "1.2.0", c.reply);
    ASSERT_TRUE(check().ok);
    AnswerBox& box = boxes_.emplace_back();
    install(box);
    // While the held download is under way, a new check finds the release again, but a second
    // install is refused because one is already running. Only then is the held body let go.
    if (c.reply.held) {
      // Under way, another check finds the release again: still only one install runs.
      ASSERT_TRUE(wait_until([&] { return !progress().empty(); }));
      ASSERT_TRUE(check().ok);
      EXPECT_EQ(install_answer().value(), "Une mise à jour est déjà en cours d'installation");
      server_.release();
    }
    if (c.on_test_clock) {
      ASSERT_TRUE(wait_until([&] { return !progress().empty(); }));
      // Advancing by exactly the time limit once progress is seen reaches the limit, since the
      // timer starts with the download.
      clock->advance(c.time_limit);
    }
    auto a = box.wait();
    ASSERT_TRUE(a) << "the download never ended";
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->value(), c.message);
    EXPECT_EQ(read_file(target_), "old executable");
    EXPECT_TRUE(stray_files().empty());
    // No progress message reports more than the byte limit, so the download stops at the limit and
    // not after it.
    for (auto& m : progress()) EXPECT_LE(m["done"].get<std::uint64_t>(), c.max_bytes);
  }
  EXPECT_EQ(restarts_.count(), 0u);
}

}  // namespace
