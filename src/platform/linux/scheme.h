#pragma once
// The vorn:// scheme: the embedded page's files, and the page's calls (POST /ipc/<command>) and shell
// operations (POST /shell/<op>), each checked for the launch's token and for coming from one of the
// program's own web views.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vorn::platform {

class GtkShell;

// The scheme handler; `shell` is the GtkShell. Runs on the event-loop thread.
void on_page_request(WebKitURISchemeRequest* request, gpointer shell);

// Ends a request with a status and a body; `no_store` for answers that must never be cached.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view mime, std::string body,
                    bool no_store);

// Answers a shell operation: `answer` gets the status and the JSON text.
using ShellAnswer = std::function<void(int status, std::string json_text)>;
void run_shell_op(GtkShell& shell, const std::string& op, const nlohmann::json& args, GtkWindow* parent,
                  ShellAnswer answer);

}  // namespace vorn::platform
