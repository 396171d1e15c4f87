/*
 * Serves the vorn scheme to the web views. on_page_request answers assets and refusals at once;
 * for calls and shell operations it keeps a reference to the request in a PendingCall, reads any
 * body without blocking, and hands the body to dispatch. dispatch sends command calls to
 * handle_call with a PageResponder and shell operations to run_shell_op. Both paths end in
 * finish_on_main, which finishes the request on the event-loop thread and then drops the kept
 * reference. The request pointer is always passed on with std::exchange, so the holder it leaves
 * cannot finish it a second time.
 */
#include "platform/linux/scheme.h"

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <utility>

#include "bridge/assets.h"
#include "bridge/dispatcher.h"
#include "platform/linux/page_requests.h"
#include "platform/linux/shell.h"

namespace vorn::platform {

using nlohmann::json;

void finish_request(WebKitURISchemeRequest* request, int status, std::string_view mime, std::string body,
                    bool no_store) {
  // The body moves to the heap and is owned by the GBytes, which frees it through the lambda once
  // its last reference goes, so the data lives as long as the stream reading it.
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(held->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (no_store) {
    // Only no_store answers carry an extra header; asset answers may be cached.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references once the response has been handed to the request.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

namespace {

// Ends the request on the event-loop thread, where the web engine wants it, and lets it go there too.
void finish_on_main(GtkShell& shell, WebKitURISchemeRequest* request, int status, std::string json_text) {
  // mutable so the text can be moved into finish_request rather than copied.
  auto finish = [request, status, text = std::move(json_text)]() mutable {
    finish_request(request, status, "application/json", std::move(text), true);
    // Releases the reference taken in on_page_request.
    g_object_unref(request);
  };
  // Runs at once on the event-loop thread; from any other thread it is posted there.
  if (shell.on_main_thread())
    finish();
  else
    shell.post_to_main(std::move(finish));
}

// Delivers a command's answer to the page that called it, from whichever thread answers.
class PageResponder : public Responder {
 public:
  PageResponder(std::shared_ptr<GtkShell> shell, WebKitURISchemeRequest* request)
      : shell_(std::move(shell)), request_(request) {}
  // The fallback answer is status 500 with the body "null".
  ~PageResponder() override {
    // An invocation always answers, so this only happens if the responder was never handed one.
    if (request_) finish_on_main(*shell_, std::exchange(request_, nullptr), 500, "null");
  }
  void deliver(bool ok, std::string json_text) override {
    // The exchange leaves request_ null, so a second deliver and the destructor both do nothing.
    if (WebKitURISchemeRequest* r = std::exchange(request_, nullptr))
      finish_on_main(*shell_, r, ok ? 200 : 400, std::move(json_text));
  }

 private:
  std::shared_ptr<GtkShell> shell_;
  WebKitURISchemeRequest* request_;  // one reference, released when answered
};

// A call whose body is still being read.
struct PendingCall {
  std::shared_ptr<GtkShell> shell;
  WebKitURISchemeRequest* request;  // one reference
  RoutedRequest route;
  std::string content_type;
  HeaderList headers;
  std::string page;  // the calling web view's document
};

void dispatch(std::unique_ptr<PendingCall> p, std::string body) {
  GtkShell& shell = *p->shell;
  // Taking the request out of p means destroying p cannot touch it; from here on, the responder or
  // the answer callback holds the reference.
  WebKitURISchemeRequest* request = std::exchange(p->request, nullptr);
  if (p->route.route == Route::Call) {
    auto inv = make_page_call(std::move(p->route.target), p->content_type, std::move(body), p->headers,
                              p->shell, std::make_unique<PageResponder>(p->shell, request));
    // No invocation means make_page_call has already answered through the responder.
    if (!inv) return;
    inv->set_caller(std::move(p->page));
    handle_call(std::move(*inv));
    return;
  }
  json args = json::object();
  // An empty body reads as {}; parsing with exceptions off yields a discarded value on bad JSON.
  if (!body.empty()) args = json::parse(body, nullptr, false);
  if (args.is_discarded()) return finish_on_main(shell, request, 400, json(kUnreadableBody).dump());
  // parent is null when the view is not one of the shell's windows.
  GtkWindow* parent = shell.window_of(webkit_uri_scheme_request_get_web_view(request));
  run_shell_op(shell, p->route.target, args, parent,
               [shell = p->shell, request](int status, std::string text) {
                 finish_on_main(*shell, request, status, std::move(text));
               });
}

void on_body_read(GObject* sink, GAsyncResult* result, gpointer data) {
  // Takes back the PendingCall released to the splice in on_page_request, so it is freed on every
  // path.
  std::unique_ptr<PendingCall> p(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  gssize n = g_output_stream_splice_finish(G_OUTPUT_STREAM(sink), result, &error);
  // A negative count is a failed read: the request ends with 500 and "null".
  if (n < 0) {
    g_clear_error(&error);
    finish_on_main(*p->shell, std::exchange(p->request, nullptr), 500, "null");
  } else {
    auto* out = G_MEMORY_OUTPUT_STREAM(sink);
    std::string body(static_cast<const char*>(g_memory_output_stream_get_data(out)),
                     g_memory_output_stream_get_data_size(out));
    dispatch(std::move(p), std::move(body));
  }
  // The splice flags have closed the stream already; this drops the last reference held here.
  g_object_unref(sink);
}

}  // namespace

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  RoutedRequest route = route_request(method ? method : "", uri ? uri : "");
  // Routing refusals (404, 405) answer with an empty body that is never cached.
  if (route.status) return finish_request(request, route.status, "text/plain", "", true);

  if (route.route == Route::Asset) {
    auto asset = serve_asset(*shell.config().assets, route.target);
    // An unknown asset is a 404; a found one is served with its own MIME type and may be cached.
    if (!asset) return finish_request(request, 404, "text/plain", "", true);
    return finish_request(request, 200, asset->mime, std::move(asset->body), false);
  }

  // A call must come from one of the program's own web views and carry this launch's token.
  std::optional<std::string> label = shell.label_of(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* auth = headers ? soup_message_headers_get_one(headers, "Authorization") : nullptr;
  // A missing header reads as "", which lacks the "Bearer " prefix and so never matches; an
  // unknown web view has no label. Either one answers 401.
  if (!label || !bearer_matches(auth ? auth : "", shell.token()))
    return finish_request(request, 401, "text/plain", "", true);
  // Only shell operations need the window's permission; ordinary calls skip this 403 check.
  if (route.route == Route::Shell && !window_may_use_shell(*label))
    return finish_request(request, 403, "text/plain", "", true);
  // The setup step waits for the window's first frame; a call needs what it builds.
  shell.run_setup();

  auto p = std::make_unique<PendingCall>();
  // The shared pointer keeps the shell alive while the body is read asynchronously.
  p->shell = std::static_pointer_cast<GtkShell>(shell.shared_from_this());
  p->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  p->route = std::move(route);
  // The page name is the label and load count, such as "main#1", or empty for an unknown view.
  p->page = shell.page_of(webkit_uri_scheme_request_get_web_view(request)).value_or("");
  if (headers) {
    if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) p->content_type = type;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) p->headers.emplace_back(name, value);
  }

  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // Without a body stream the call is dispatched at once with an empty body, which a shell
  // operation reads as {}.
  if (!body) return dispatch(std::move(p), {});
  // Read without blocking the event loop: a large upload may come from a file.
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  g_output_stream_splice_async(sink, body,
                               static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                     G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, on_body_read, p.release());
  g_object_unref(body);
}

}  // namespace vorn::platform
