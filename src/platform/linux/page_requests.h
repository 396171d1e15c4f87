#pragma once
// The parts of serving the page that need no display: where a request on the page scheme goes, the call
// token, turning a call into an invocation, the shell operations' arguments and the navigation rule.
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/invocation.h"
#include "util/result.h"

namespace vorn::platform {

inline constexpr std::string_view kPageOrigin = "vorn://localhost/";

enum class Route { Asset, Call, Shell };

struct RoutedRequest {
  int status = 0;  // 0 when routed, else the status that answers the request (404, 405)
  Route route = Route::Asset;
  std::string target;  // the asset path ("/index.html"), the command name or the shell operation
};

// `method` as the web view gives it (empty counts as GET), `uri` the whole address.
RoutedRequest route_request(std::string_view method, std::string_view uri);

// Whether the Authorization header carries this launch's token; compared in constant time.
bool bearer_matches(std::string_view authorization, std::string_view token);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The message that answers a call whose body is not JSON.
inline constexpr std::string_view kUnreadableBody = "corps de requête illisible";

// Turns a page call into an invocation: raw bytes with the request headers (names in lower case) for
// application/octet-stream, else the JSON argument object (an empty body is an empty object). A body that
// cannot be read is answered at once through `responder`, and nothing is returned.
std::optional<Invocation> make_page_call(std::string name, std::string_view content_type, std::string body,
                                         const HeaderList& headers, std::shared_ptr<App> app,
                                         std::unique_ptr<Responder> responder);

// ---- shell operations ----

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogRequest {
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
};

struct SaveDialogRequest {
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

Result<OpenDialogRequest> read_open_dialog(const nlohmann::json& args);
Result<SaveDialogRequest> read_save_dialog(const nlohmann::json& args);
Result<bool> read_always_on_top(const nlohmann::json& args);
// The address, when it is an http or https one.
Result<std::string> read_open_url(const nlohmann::json& args);
inline constexpr std::string_view kWebAddressesOnly =
    "Seules les adresses http et https peuvent être ouvertes";

// The file-name pattern of one filter extension, letters matched in either case ("json" -> "*.[jJ][sS]…").
std::string extension_pattern(std::string_view extension);

// An absolute http or https address with a host.
bool is_web_address(std::string_view url);

// ---- navigation ----

enum class Navigation { Allow, OpenInBrowser, Refuse };

// What to do with a navigation of a page: the program's own pages load in place (never in a new window);
// web links the user follows and web windows a page opens go to the system browser; anything else is
// refused (other schemes, script-driven navigations away, files dropped on the window).
Navigation judge_navigation(std::string_view uri, bool new_window, bool link_click);

}  // namespace vorn::platform
