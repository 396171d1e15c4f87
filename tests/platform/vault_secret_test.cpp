// The Secret Service vault against a real gnome-keyring, on a private D-Bus session bus that this test
// starts and stops itself: nothing of the user's own keyring is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/vault_secret.h"
#include "store/vault.h"
#include "support/manual_clock.h"
#include "support/settle.h"

extern char** environ;

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// A child process, stopped (TERM, then KILL after a while) and reaped when this goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts `argv` with `env`; `in` and `out` become its stdin and stdout when not -1.
  bool start(std::vector<std::string> argv, const std::vector<std::string>& env, int in, int out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Freezes the process (it stays connected but answers nothing) and lets it go on again.
  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Reads one line from `fd` within the time limit.
std::string read_line(int fd, std::chrono::seconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

bool name_has_owner(const std::string& address, const char* name) {
  GError* err = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!conn) {
    g_error_free(err);
    return false;
  }
  GVariant* r = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  bool owned = false;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  } else {
    g_error_free(err);
  }
  g_object_unref(conn);
  return owned;
}

class SecretServiceVault : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorn-keyring-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (auto d : {"run", "data", "config", "bus"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // A bus of our own, with no service activation: only the daemon started below answers.
    std::ofstream(root_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
           "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << (root_ / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    std::vector<std::string> env = {
        "HOME=" + root_.string(), "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_TRUE(bus_.start({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork",
                            "--nopidfile", "--print-address=1"},
                           env, -1, out[1]));
    ::close(out[1]);
    address_ = read_line(out[0], test::kPatience);
    ::close(out[0]);
    ASSERT_FALSE(address_.empty()) << "dbus-daemon gave no address";

    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(keyring_.start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                               env, in[0], devnull));
    ::close(in[0]);
    ::close(devnull);
    const std::string password = "vorn-test-password";
    ASSERT_EQ(::write(in[1], password.data(), password.size()), ssize_t(password.size()));
    ::close(in[1]);
    auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (!name_has_owner(address_, "org.freedesktop.secrets") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(name_has_owner(address_, "org.freedesktop.secrets")) << "gnome-keyring did not come up";

    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    set_vault(make_secret_vault());
  }

  void TearDown() override {
    set_vault(nullptr);
    secret_service_disconnect();
    keyring_.stop();
    bus_.stop();
    if (old_address_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The default collection, locked through the service.
  void lock_default_collection() {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    ASSERT_TRUE(svc) << err->message;
    SecretCollection* coll = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_TRUE(coll) << (err ? err->message : "no default collection");
    GList* objects = g_list_append(nullptr, coll);
    gint n = secret_service_lock_sync(svc, objects, nullptr, nullptr, &err);
    g_list_free(objects);
    g_object_unref(coll);
    g_object_unref(svc);
    ASSERT_EQ(n, 1) << (err ? err->message : "");
  }

  std::string read(std::string_view id, KeyKind kind) {
    auto r = read_key(id, kind);
    return r ? "=" + *r : r.error();
  }

  fs::path root_;
  std::string address_;
  std::optional<std::string> old_address_;
  Child bus_, keyring_;
};

TEST_F(SecretServiceVault, StoresReadsReplacesDeletesAndRefusesWhenLocked) {
  const std::string missing = "Clé API introuvable dans le coffre : No matching credential found";
  // The keyring may still be creating its login collection: the first store may need a moment.
  Result<void> first = fail("");
  auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (!(first = store_key("p1", KeyKind::Client, "ptlc_first")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(first) << first.error();

  EXPECT_EQ(read("p1", KeyKind::Client), "=ptlc_first");
  EXPECT_EQ(read("p1", KeyKind::Admin), missing);
  ASSERT_TRUE(store_key("p1", KeyKind::Client, "ptlc_second"));
  ASSERT_TRUE(store_key("p1", KeyKind::Admin, "ptla_é€😀"));
  ASSERT_TRUE(store_key("w1", KeyKind::Webhook, "https://discord.invalid/api/webhooks/1/x"));
  EXPECT_EQ(read("p1", KeyKind::Client), "=ptlc_second");
  EXPECT_EQ(read("p1", KeyKind::Admin), "=ptla_é€😀");
  EXPECT_EQ(read("w1", KeyKind::Webhook), "=https://discord.invalid/api/webhooks/1/x");

  // Storing twice left one entry: deleting it once leaves nothing.
  delete_key("p1", KeyKind::Client);
  EXPECT_EQ(read("p1", KeyKind::Client), missing);
  EXPECT_EQ(read("p1", KeyKind::Admin), "=ptla_é€😀");
  delete_key("p1", KeyKind::Client);  // already gone: nothing reported
  delete_panel_keys("p1");
  EXPECT_EQ(read("p1", KeyKind::Admin), missing);
  EXPECT_EQ(read("w1", KeyKind::Webhook), "=https://discord.invalid/api/webhooks/1/x");

  // Locked: neither read nor written, and not taken for a missing key.
  lock_default_collection();
  const std::string locked = "Coffre indisponible : Couldn't access platform storage: the keyring is locked";
  EXPECT_EQ(read("w1", KeyKind::Webhook), locked);
  auto stored = store_key("p2", KeyKind::Client, "k");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), locked);
  auto replaced = store_key("w1", KeyKind::Webhook, "k");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), locked);
  delete_key("w1", KeyKind::Webhook);  // ignored

  // The service gone: unavailable too.
  keyring_.stop();
  auto gone = read_key("w1", KeyKind::Webhook);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().rfind("Coffre indisponible : Couldn't access platform storage: ", 0), 0u)
      << gone.error();
}

// A suite of its own: each suite with a private bus runs in a process of its own.
class HungSecretService : public SecretServiceVault {};

TEST_F(HungSecretService, HoldsNoCallerLongerThanTheLimit) {
  Result<void> first = fail("");
  auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (!(first = store_key("p1", KeyKind::Client, "ptlc_first")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(first) << first.error();
  const auto limit = std::chrono::milliseconds(1500);
  auto clock = std::make_shared<test::ManualClock>();
  set_vault(make_secret_vault(limit, clock));

  // The service hangs; four callers come at once (the monitor, a power action, a command...). Taken one
  // after the other, the last would wait four limits; each must end within one.
  keyring_.pause();
  constexpr int kCallers = 4;
  std::vector<std::thread> callers;
  std::vector<std::string> answers(kCallers);
  std::atomic<int> ended = 0;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      answers[i] = read("p1", KeyKind::Client);
      ++ended;
    });
  // One caller's operation waits for the service until its limit, the three others for their turn.
  ASSERT_TRUE(clock->wait_for_sleepers(kCallers));
  clock->advance(limit);
  // Each ends now; one whose limit counted only from its turn would wait on the clock again.
  EXPECT_TRUE(
      test::wait_until([&] { return ended == kCallers || clock->next_deadline() > clock->mono_now(); }));
  EXPECT_EQ(ended, kCallers) << "a caller waited beyond its limit";
  keyring_.resume();
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i)
    EXPECT_EQ(
        answers[i],
        "Coffre indisponible : Couldn't access platform storage: the secret service did not answer in time");
}

}  // namespace
