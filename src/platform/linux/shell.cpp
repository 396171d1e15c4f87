#include "platform/linux/shell.h"

#include <sodium.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "app/startup.h"
#include "app/window.h"
#include "monitor/monitor.h"
#include "platform/linux/page_requests.h"
#include "platform/linux/scheme.h"

namespace vorn::platform {

using nlohmann::json;

namespace {

std::string random_token() {
  unsigned char raw[24];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return hex;
}

// Runs a posted function once on the event-loop thread.
gboolean run_posted(gpointer data) {
  auto& fn = *static_cast<std::function<void()>*>(data);
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn: tâche interrompue : %s\n", e.what());
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void post_idle(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

// The page's own data (local storage, caches) stays with the program's folders, away from other programs
// that use the web engine.
WebKitWebsiteDataManager* new_data_manager(const std::string& identifier) {
  gchar* data = g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr);
  auto* m = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                     data, "base-cache-directory", cache, nullptr));
  g_free(data);
  g_free(cache);
  return m;
}

// What the web view reads as the desktop's colour-scheme preference (its prefers-color-scheme): the
// toolkit's dark-theme request, or a dark variant of the theme.
bool desktop_prefers_dark() {
  GtkSettings* gs = gtk_settings_get_default();
  if (!gs) return false;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gs, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string_view theme = name ? name : "";
  bool dark = prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark") ||
              theme.find("-dark-") != std::string_view::npos;
  g_free(name);
  return dark;
}

// Paints `window` in `colour` until its page paints: its own background, through a style class of its
// own, so that the toolkit's default never shows.
void paint_window(GtkWidget* window, std::string_view colour) {
  static GtkCssProvider* provider = nullptr;
  std::string cls = fmt::format("vorn-bg-{}", colour.substr(1));
  if (!provider) provider = gtk_css_provider_new();
  // One rule per colour ever used; the provider is the program's for its whole run.
  static std::string css;
  if (css.find(cls) == std::string::npos) {
    css += fmt::format("window.{} {{ background-color: {}; }}\n", cls, colour);
    gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(window), cls.c_str());
}

}  // namespace

// Without a render node, the web engine's GL compositing runs on a software rasteriser, slower to start and
// to draw than its own non-composited painting.
bool gpu_available() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

// GPU buffers filled by a software rasteriser slow every start: measured without a GPU, the web process began
// loading the page and drew its first frame later than with the engine's shared-memory painting.
// GTK, the first time it opens a display session, asks GL which visuals it could draw with; without a GPU
// that loads the software rasteriser and its compiler, about 0.15 s before the web engine can start, and
// again in the web process, which starts GTK too. Neither draws with GTK's GL, so GTK's GL is off in both.
// The only programs this one opens are web browsers, which draw with GL of their own.
void choose_engine_painting(bool gpu) {
  if (gpu) return;
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("GDK_GL", "disable", FALSE);
}

GtkShell::GtkShell() : token_(random_token()), main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  sodium_memzero(token_.data(), token_.size());
  if (context_) g_object_unref(context_);
}

// ---- App ----

std::shared_ptr<Channel> GtkShell::open_channel(std::string id) {
  return std::make_shared<Channel>(shared_from_this(), std::move(id));
}

void GtkShell::post_to_main(std::function<void()> fn) {
  post_idle(std::move(fn));
}

void GtkShell::broadcast(std::string message, std::string_view page, std::shared_ptr<void> receipt) {
  // One queue drained in order on the event-loop thread, so that the pages see messages in the order they
  // were sent, from whichever thread.
  std::lock_guard lk(outbox_mu_);
  outbox_.push_back(Outgoing{std::move(message), std::string(page), std::move(receipt)});
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  std::weak_ptr<App> weak = weak_from_this();
  post_idle([weak] {
    if (auto self = weak.lock()) static_cast<GtkShell&>(*self).flush_outbox();
  });
}

namespace {

// A message's receipt stays with the script that delivers it until the web view has run it (or given up
// on it, as when the view goes).
void on_script_run(GObject* view, GAsyncResult* result, gpointer data) {
  delete static_cast<std::shared_ptr<void>*>(data);
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
}

}  // namespace

void GtkShell::flush_outbox() {
  std::deque<Outgoing> batch;
  {
    std::lock_guard lk(outbox_mu_);
    batch.swap(outbox_);
    flush_scheduled_ = false;
  }
  for (const Outgoing& message : batch) {
    // The message travels as a string literal that the page parses, so that nothing in it can be read as
    // script.
    std::string script = "window.__vornReceive&&window.__vornReceive(" +
                         json(message.text).dump(-1, ' ', false, json::error_handler_t::replace) + ")";
    for (const Window& w : windows_) {
      if (!message.page.empty() && page_name(w) != message.page) continue;
      GAsyncReadyCallback done = nullptr;
      gpointer held = nullptr;
      if (message.receipt) {
        done = on_script_run;
        held = new std::shared_ptr<void>(message.receipt);
      }
      webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, done, held);
    }
  }
}

// ---- Desktop ----

const GtkShell::Window* GtkShell::find(std::string_view label) const {
  for (const Window& w : windows_)
    if (w.label == label) return &w;
  return nullptr;
}

bool GtkShell::has_main_window() {
  return find("main") != nullptr;
}

void GtkShell::show_main() {
  const Window* w = find("main");
  if (!w) return;
  gtk_window_deiconify(w->window);
  gtk_widget_show(GTK_WIDGET(w->window));
  gtk_window_present(w->window);
}

void GtkShell::hide_main() {
  if (const Window* w = find("main")) gtk_widget_hide(GTK_WIDGET(w->window));
}

bool GtkShell::main_visible() {
  const Window* w = find("main");
  return w && gtk_widget_get_visible(GTK_WIDGET(w->window));
}

std::optional<bool> GtkShell::main_focused() {
  const Window* w = find("main");
  if (!w) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(w->window)) && gtk_window_is_active(w->window);
}

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  if (app_) g_application_quit(G_APPLICATION(app_));
}

Result<void> GtkShell::open_url(std::string_view url) {
  if (!is_web_address(url)) return fail(std::string(kWebAddressesOnly));
  const Window* main = find("main");
  GError* error = nullptr;
  std::string u(url);
  if (!gtk_show_uri_on_window(main ? main->window : nullptr, u.c_str(), GDK_CURRENT_TIME, &error)) {
    std::string why = error ? error->message : "erreur inconnue";
    g_clear_error(&error);
    return fail(fmt::format("Ouverture de l'adresse impossible : {}", why));
  }
  return {};
}

// ---- windows ----

void GtkShell::start(GtkApplication* app, ShellConfig config) {
  app_ = app;
  config_ = std::move(config);
  context_ = webkit_web_context_new_with_website_data_manager(new_data_manager(config_.identifier));
  // The web process runs confined; it must be set before the first page starts one.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_register_uri_scheme(context_, "vorn", on_page_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // A secure context (as https is) whose pages may fetch from their own origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, "vorn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vorn");
}

void GtkShell::set_up_after_first_frame(std::function<void()> step) {
  setup_ = std::move(step);
  const Window* first = windows_.empty() ? nullptr : &windows_.front();
  if (!first) return run_setup();
  // Once the window has drawn, at a priority below the toolkit's redraws and the web view's own work.
  auto after_draw = +[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer s) -> gboolean {
          static_cast<GtkShell*>(s)->run_setup();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
    return FALSE;
  };
  setup_window_ = first->window;
  setup_hook_ = g_signal_connect_after(first->window, "draw", G_CALLBACK(after_draw), this);
}

void GtkShell::run_setup() {
  if (setup_hook_) g_signal_handler_disconnect(setup_window_, setup_hook_);
  setup_hook_ = 0;
  if (!setup_) return;
  auto step = std::move(setup_);
  setup_ = nullptr;
  step();
}

void GtkShell::stop() {
  windows_.clear();
  {
    std::lock_guard lk(pages_mu_);
    pages_.clear();
  }
  if (context_) g_object_unref(context_);
  context_ = nullptr;
  app_ = nullptr;
}

void GtkShell::open_window(const WindowConfig& w) {
  // The colour of the page's first frame, shown by the window and the view until the page paints. The
  // theme only matters to pages without the boot screen, which open once the setup step ran.
  Theme theme = Theme::System;
  if (auto monitor = state<Monitor>()) theme = settings_snapshot(*monitor).theme;
  std::string_view colour = window_background(w.page, theme, desktop_prefers_dark());
  GdkRGBA background{};
  gdk_rgba_parse(&background, std::string(colour).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The token and the window's label, for this window's own pages only (top frame, own origin).
  std::string script = fmt::format(
      "Object.defineProperty(window,'__VORN__',{{value:Object.freeze({{token:{},label:{}}}),"
      "writable:false,configurable:false}});",
      json(token_).dump(), json(w.label).dump(-1, ' ', false, json::error_handler_t::replace));
  std::string pattern = std::string(kPageOrigin) + "*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  sodium_memzero(script.data(), script.size());
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras", FALSE, nullptr);
  // Without a GPU the engine's own painting shows the page sooner than GL compositing on a software
  // rasteriser; the page needs nothing of GL.
  static const bool gpu = gpu_available();
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  // The page starts loading (and the web process starting) while the window is still being built.
  webkit_web_view_load_uri(view, (std::string(kPageOrigin) + w.page).c_str());

  GtkWidget* window = gtk_application_window_new(app_);
  paint_window(window, colour);
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  GdkGeometry min{};
  min.min_width = w.min_width;
  min.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  windows_.push_back(Window{w.label, GTK_WINDOW(window), view});

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
}

std::string GtkShell::page_name(const Window& w) {
  return w.label + "#" + std::to_string(w.loads);
}

std::optional<std::string> GtkShell::page_of(WebKitWebView* view) const {
  for (const Window& w : windows_)
    if (view && w.view == view) return page_name(w);
  return std::nullopt;
}

bool GtkShell::page_alive(std::string_view page) const {
  std::lock_guard lk(pages_mu_);
  return pages_.find(page) != pages_.end();
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // A committed load is a new document: channels of the one before it have lost their page.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& shell = *static_cast<GtkShell*>(self);
  for (Window& w : shell.windows_) {
    if (w.view != view) continue;
    std::lock_guard lk(shell.pages_mu_);
    shell.pages_.erase(page_name(w));
    ++w.loads;
    shell.pages_.insert(page_name(w));
  }
}

std::optional<Result<void>> GtkShell::bring_forward(std::string_view label) {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  gtk_window_deiconify(w->window);
  gtk_widget_show(GTK_WIDGET(w->window));
  gtk_window_present(w->window);
  return Result<void>();
}

Result<void> GtkShell::create_window(const WindowConfig& w) {
  if (find(w.label)) return fail(fmt::format("une fenêtre « {} » existe déjà", w.label));
  if (!app_) return fail("le programme n'a pas encore démarré");
  open_window(w);
  return {};
}

std::optional<std::string> GtkShell::label_of(WebKitWebView* view) const {
  for (const Window& w : windows_)
    if (view && w.view == view) return w.label;
  return std::nullopt;
}

GtkWindow* GtkShell::window_of(WebKitWebView* view) const {
  for (const Window& w : windows_)
    if (view && w.view == view) return w.window;
  return nullptr;
}

void GtkShell::forget(GtkWidget* window) {
  if (setup_hook_ && GTK_WIDGET(setup_window_) == window) {
    // gone before it ever drew: the setup step runs now
    setup_hook_ = 0;
    post_idle([this] { run_setup(); });
  }
  std::erase_if(windows_, [&](const Window& w) {
    if (GTK_WIDGET(w.window) != window) return false;
    std::lock_guard lk(pages_mu_);
    pages_.erase(page_name(w));
    return true;
  });
}

gboolean GtkShell::on_delete(GtkWidget* window, GdkEvent*, gpointer self) {
  auto& shell = *static_cast<GtkShell*>(self);
  for (const Window& w : shell.windows_)
    if (GTK_WIDGET(w.window) == window) {
      std::string label = w.label;  // the handler may change the list
      return on_window_event(shell, WindowEvent{label, WindowEventKind::CloseRequested}) ? TRUE : FALSE;
    }
  return FALSE;
}

void GtkShell::on_active(GObject* window, GParamSpec*, gpointer self) {
  auto& shell = *static_cast<GtkShell*>(self);
  if (!gtk_window_is_active(GTK_WINDOW(window))) return;
  for (const Window& w : shell.windows_)
    if (G_OBJECT(w.window) == window) {
      std::string label = w.label;
      on_window_event(shell, WindowEvent{label, WindowEventKind::FocusGained});
      return;
    }
}

void GtkShell::on_destroy(GtkWidget* window, gpointer self) {
  static_cast<GtkShell*>(self)->forget(window);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  switch (judge_navigation(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, link)) {
    case Navigation::Allow:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::OpenInBrowser: {
      webkit_policy_decision_ignore(decision);
      auto r = static_cast<GtkShell*>(self)->open_url(target);
      if (!r) std::fprintf(stderr, "vorn: %s\n", r.error().c_str());
      break;
    }
    case Navigation::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  auto label = static_cast<GtkShell*>(self)->label_of(view);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "a planté"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "a dépassé sa limite de mémoire"
                                                                         : "a été arrêté";
  std::fprintf(stderr, "vorn: le processus web de la fenêtre %s %s\n", label ? label->c_str() : "?", why);
}

}  // namespace vorn::platform
