#pragma once
// The program's desktop on Linux: GTK windows, each holding a web view that shows the page from the vorn://
// scheme; the page's calls arrive as requests on that scheme, and events and channel messages go back by
// evaluating window.__vornReceive(msg) in every page. Only included by the Linux platform's own files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app.h"
#include "platform/desktop.h"
#include "platform/shell_config.h"

namespace vorn::platform {

// A GPU that the web view could render with: a render node of the kernel's graphics drivers.
bool gpu_available();

// Chooses how the web engine paints, before GTK or the engine starts and before any other thread runs
// (it sets the process's environment, which the engine's processes inherit): without a GPU, into shared
// memory rather than into GPU buffers filled by a software rasteriser, and with GTK's own GL off. A choice
// already in the environment is kept.
void choose_engine_painting(bool gpu);

class GtkShell final : public App, public Desktop {
 public:
  GtkShell();
  ~GtkShell() override;

  // App
  std::shared_ptr<Channel> open_channel(std::string id) override;
  void post_to_main(std::function<void()> fn) override;
  Desktop* desktop() override { return this; }

  // Desktop
  bool has_main_window() override;
  void show_main() override;
  void hide_main() override;
  bool main_visible() override;
  std::optional<bool> main_focused() override;
  void request_exit(int code) override;
  Result<void> open_url(std::string_view url) override;
  TrayHost* tray_host() override;  // tray_ayatana.cpp
  std::optional<Result<void>> bring_forward(std::string_view label) override;
  Result<void> create_window(const WindowConfig& w) override;
  bool page_alive(std::string_view page) const override;

  // Event-loop thread from here on.
  // Binds the shell to the started application and its configuration, and prepares the web context
  // that every window shares.
  void start(GtkApplication* app, ShellConfig config);
  // Creates the window `w` and loads its page.
  void open_window(const WindowConfig& w);
  // Runs `step` once, right after the first window's first frame, so that nothing of it holds up the
  // window; a page call that comes before runs it first, since calls need what it builds.
  void set_up_after_first_frame(std::function<void()> step);
  void run_setup();
  // Releases the web context once the event loop has ended.
  void stop();
  int exit_code() const { return exit_code_; }

  const ShellConfig& config() const { return config_; }
  const std::string& token() const { return token_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // The label and the window of one of the program's web views; nothing for any other view.
  std::optional<std::string> label_of(WebKitWebView* view) const;
  // The document a web view shows now ("label#n", n counting its page loads), for page_alive.
  std::optional<std::string> page_of(WebKitWebView* view) const;
  GtkWindow* window_of(WebKitWebView* view) const;

 protected:
  void broadcast(std::string message, std::string_view page, std::shared_ptr<void> receipt) override;

 private:
  struct Window {
    std::string label;
    GtkWindow* window;
    WebKitWebView* view;
    unsigned long loads = 0;  // documents committed so far
  };
  static std::string page_name(const Window& w);
  const Window* find(std::string_view label) const;
  void forget(GtkWidget* window);
  void flush_outbox();

  static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer self);
  static void on_active(GObject* window, GParamSpec*, gpointer self);
  static void on_destroy(GtkWidget* window, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  ShellConfig config_;
  std::string token_;  // per launch; given only to the program's own pages
  std::thread::id main_thread_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::vector<Window> windows_;
  int exit_code_ = 0;

  // The documents the windows show now, readable from any thread (channels ask from the runtime).
  mutable std::mutex pages_mu_;
  std::set<std::string, std::less<>> pages_;

  std::function<void()> setup_;  // until it has run
  GtkWindow* setup_window_ = nullptr;
  gulong setup_hook_ = 0;  // its window's first draw

  struct Outgoing {
    std::string text;
    std::string page;  // empty: every page
    std::shared_ptr<void> receipt;
  };
  std::mutex outbox_mu_;
  std::deque<Outgoing> outbox_;
  bool flush_scheduled_ = false;
};

}  // namespace vorn::platform
