// libnotify against a real session bus: a private dbus-daemon started by the test, and a notification
// service of the test's own (GDBus) that records what it receives.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <libnotify/notify.h>

#include "platform/linux/notifier_libnotify.h"
#include "support/settle.h"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// A bus of our own: no service files, so nothing is activated behind the test's back.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class PrivateBus {
 public:
  PrivateBus() {
    dir_ = fs::temp_directory_path() / ("vorn-bus-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bus.conf") << kBusConfig;
    int out[2];
    if (::pipe(out) != 0) return;
    // Nothing but async-signal-safe calls between fork and exec.
    const std::string conf = "--config-file=" + (dir_ / "bus.conf").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("dbus-daemon", "dbus-daemon", conf.c_str(), "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The daemon prints its address once it listens.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (auto nl = line.find('\n'); nl != std::string::npos) address_ = line.substr(0, nl);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& address() const { return address_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::string address_;
};

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Stops a loop from any thread, through the context it runs.
void quit_loop(GMainContext* ctx, GMainLoop* loop) {
  g_main_context_invoke(
      ctx,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
}

struct Received {
  std::string app, summary, body;
};

// org.freedesktop.Notifications on the private bus, served from a thread of its own.
class FakeNotificationService {
 public:
  explicit FakeNotificationService(const std::string& address) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] {
      g_main_context_push_thread_default(ctx_);
      ready.set_value(connect(address));
      g_main_loop_run(loop_);
      if (conn_) {
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
      }
      g_main_context_pop_thread_default(ctx_);
    });
    ok_ = started.wait_for(test::kPatience) == std::future_status::ready && started.get();
  }
  ~FakeNotificationService() {
    quit_loop(ctx_, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  bool ok() const { return ok_; }
  // Whether GetCapabilities announces "body-markup".
  void set_body_markup(bool on) { markup_ = on; }

  std::optional<Received> wait_for_notify() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, test::kPatience, [&] { return !received_.empty(); })) return std::nullopt;
    Received r = received_.front();
    received_.erase(received_.begin());
    return r;
  }

 private:
  bool connect(const std::string& address) {
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!conn_) return false;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeNotificationService::on_call, nullptr, nullptr, {}};
    guint id = g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", info->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    if (!id) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationService*>(self_ptr);
    std::string m = method;
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr,
                    nullptr, nullptr);
      {
        std::lock_guard lk(self->mu_);
        self->received_.push_back({app, summary, body});
      }
      self->cv_.notify_all();
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 7u));
    } else if (m == "GetCapabilities") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&b, "s", "body");
      if (self->markup_) g_variant_builder_add(&b, "s", "body-markup");
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "vorn", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  std::atomic<bool> markup_{false};
  bool ok_ = false;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> received_;
};

// Failures reported by the notifier, waited for with a time limit. Shared with the callback, which may
// outlive the test.
struct Failures : std::enable_shared_from_this<Failures> {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> errors;
  std::function<void(std::string)> callback() {
    return [self = shared_from_this()](std::string e) {
      std::lock_guard lk(self->mu);
      self->errors.push_back(std::move(e));
      self->cv.notify_all();
    };
  }
  std::optional<std::string> wait() {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return !errors.empty(); })) return std::nullopt;
    return errors.front();
  }
};

// The program runs GLib's default main context (the GTK loop), where libnotify's proxy follows the
// service's name owner; the tests run it on a thread of their own.
class DefaultLoop {
 public:
  DefaultLoop() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~DefaultLoop() {
    quit_loop(nullptr, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

// libnotify and GIO keep one session connection per process: the suite points it at its own bus and, at
// the end, lets go of it before the bus stops, so that later tests get a session bus of their own.
class LibnotifyNotifier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    bus_ = new PrivateBus();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    loop_ = new DefaultLoop();
  }
  static void TearDownTestSuite() {
    notify_uninit();
    delete loop_;
    delete bus_;
    if (old_address_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void SetUp() override { ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start"; }
  const PrivateBus& bus() const { return *bus_; }

  static inline PrivateBus* bus_ = nullptr;
  static inline DefaultLoop* loop_ = nullptr;
  static inline std::optional<std::string> old_address_;
};

TEST_F(LibnotifyNotifier, ReachesTheServiceWithNamesAsWritten) {
  struct Case {
    bool markup;
    std::string title, body, want_body;
  } cases[] = {
      // A service that reads markup gets the body escaped; the summary is plain text everywhere.
      {true, "Survie <b> & co", "Serveur <Survie> & « A&B »", "Serveur &lt;Survie&gt; &amp; « A&amp;B »"},
      {false, "Survie <b> & co", "Serveur <Survie> & « A&B »", "Serveur <Survie> & « A&B »"},
  };
  // One service for every case: the notifier asks each service's capabilities once, so each case uses a
  // notifier of its own.
  FakeNotificationService service(bus().address());
  ASSERT_TRUE(service.ok());
  for (auto& c : cases) {
    service.set_body_markup(c.markup);
    auto notifier = make_libnotify_notifier();
    auto failures = std::make_shared<Failures>();
    notifier->show(c.title, c.body, failures->callback());
    auto got = service.wait_for_notify();
    {
      std::lock_guard lk(failures->mu);
      for (auto& e : failures->errors) ADD_FAILURE() << e;
    }
    ASSERT_TRUE(got) << "no Notify call reached the service";
    EXPECT_EQ(got->app, "Vorn");
    EXPECT_EQ(got->summary, c.title);
    EXPECT_EQ(got->body, c.want_body);
  }
}

TEST_F(LibnotifyNotifier, NoServiceIsAFailureWithTheServicesText) {
  auto notifier = make_libnotify_notifier();
  auto failures = std::make_shared<Failures>();
  notifier->show("Vorn", "Les notifications fonctionnent.", failures->callback());
  auto error = failures->wait();
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
}

}  // namespace
