/*
 * Decides, without touching the display, what a request on the page scheme is and what its
 * arguments mean. route_request sorts an address into an asset, a command call or a shell
 * operation, or a 404 or 405 answer. bearer_matches checks the launch token, and make_page_call
 * turns a call's body into an Invocation. The read_* functions check a shell operation's JSON
 * arguments and return the first fault they meet as an error. is_own_origin is used both for
 * routing and by judge_navigation, so both accept the same origin.
 */
#include "platform/linux/page_requests.h"

#include <sodium.h>

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "bridge/args.h"
#include "bridge/call_args.h"

namespace vorn::platform {

using nlohmann::json;

namespace {

// The cast through unsigned char keeps bytes above 0x7F valid for std::tolower, which is undefined
// for negative values.
char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The program's own origin: vorn://localhost, no user, no port.
bool is_own_origin(const boost::urls::url_view& u) {
  return iequals(u.scheme(), "vorn") && u.host() == "localhost" && !u.has_port() && !u.has_userinfo();
}

}  // namespace

RoutedRequest route_request(std::string_view method, std::string_view uri) {
  RoutedRequest r;
  auto parsed = boost::urls::parse_uri(uri);
  // An address that does not parse, or any other origin, answers 404 with the route left as Asset.
  if (!parsed || !is_own_origin(*parsed)) {
    r.status = 404;
    return r;
  }
  std::string path = parsed->path();
  bool post = method == "POST";
  // HEAD is served like GET.
  bool get = method.empty() || method == "GET" || method == "HEAD";
  // The prefix is cut off: "/ipc/save" gives the command "save" (5 characters dropped) and
  // "/shell/dialog_open" gives "dialog_open". An asset keeps its leading slash.
  if (path.starts_with("/ipc/")) {
    r.route = Route::Call;
    r.target = path.substr(5);
  } else if (path.starts_with("/shell/")) {
    r.route = Route::Shell;
    r.target = path.substr(7);
  } else {
    r.route = Route::Asset;
    r.target = std::move(path);
  }
  // Assets take only GET, HEAD or an empty method, and calls and shell operations only POST. Any
  // other method answers 405, with route and target still filled in.
  if (r.route == Route::Asset ? !get : !post) r.status = 405;
  return r;
}

bool bearer_matches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view prefix = "Bearer ";
  // An empty token never matches. The prefix is case-sensitive, with exactly one space.
  if (token.empty() || !authorization.starts_with(prefix)) return false;
  std::string_view given = authorization.substr(prefix.size());
  // sodium_memcmp takes the same time wherever the bytes differ, and runs only once the lengths
  // agree.
  return given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::optional<Invocation> make_page_call(std::string name, std::string_view content_type, std::string body,
                                         const HeaderList& headers, std::shared_ptr<App> app,
                                         std::unique_ptr<Responder> responder) {
  // Only leading spaces and tabs are dropped, so " application/octet-stream" counts as raw.
  while (!content_type.empty() && (content_type.front() == ' ' || content_type.front() == '\t'))
    content_type.remove_prefix(1);
  constexpr std::string_view octets = "application/octet-stream";
  // The type must start with the octet-stream name in any case and end there or go on with ';' or
  // a space: "application/octet-stream; x=1" is raw, "application/octet-streamx" is not.
  bool raw = content_type.size() >= octets.size() && iequals(content_type.substr(0, octets.size()), octets) &&
             (content_type.size() == octets.size() || content_type[octets.size()] == ';' ||
              content_type[octets.size()] == ' ');
  if (raw) {
    RawBody rb;
    rb.bytes = std::move(body);
    rb.headers.reserve(headers.size());
    for (auto& [k, v] : headers) {
      std::string key = k;
      // Only the names are lowered; values and the order of repeated headers stay as received.
      for (char& c : key) c = lower(c);
      rb.headers.emplace_back(std::move(key), v);
    }
    return Invocation(std::move(name), std::move(rb), std::move(app), std::move(responder));
  }
  auto args = read_call_args(body);
  if (!args) {
    // The responder answers the failure itself, and is released when this function returns, so the
    // caller has nothing left to answer.
    responder->deliver(false, json(kUnreadableBody).dump());
    return std::nullopt;
  }
  Invocation inv(std::move(name), std::move(args->args), std::move(app), std::move(responder));
  // The duplicate keys found by read_call_args travel with the invocation.
  inv.set_duplicates(std::move(args->duplicates));
  return inv;
}

// ---- shell operations ----

namespace {

// A member of the operation's argument object; absent and null read as `fallback`.
Result<bool> read_flag(std::string_view op, const json& args, const char* key, std::optional<bool> fallback) {
  // An argument value that is not an object reads as having no keys at all.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || it->is_null()) {
    // With a fallback, an absent key is not an error; without one, it fails as a missing required
    // key.
    if (fallback) return *fallback;
    return fail(args_message(op, key, fmt::format("command {} missing required key {}", op, key)));
  }
  // Only a JSON boolean passes; 1 or "true" is a type error.
  if (!it->is_boolean()) return fail(args_message(op, key, invalid_type(*it, "a boolean")));
  return it->get<bool>();
}

Result<std::vector<FileFilter>> read_filters(std::string_view op, const json& args) {
  std::vector<FileFilter> out;
  auto it = args.is_object() ? args.find("filters") : args.end();
  // Absent or null filters mean no filters, not an error.
  if (it == args.end() || it->is_null()) return out;
  auto bad = [&](const json& v, std::string_view expected) {
    return fail(args_message(op, "filters", invalid_type(v, expected)));
  };
  if (!it->is_array()) return bad(*it, "a sequence");
  for (const json& f : *it) {
    if (!f.is_object()) return bad(f, "struct DialogFilter");
    FileFilter filter;
    auto name = f.find("name");
    // A filter needs both a name and an extensions array; each is checked for presence before its
    // type.
    if (name == f.end()) return fail(args_message(op, "filters", "missing field `name`"));
    if (!name->is_string()) return bad(*name, "a string");
    filter.name = name->get<std::string>();
    auto exts = f.find("extensions");
    if (exts == f.end()) return fail(args_message(op, "filters", "missing field `extensions`"));
    if (!exts->is_array()) return bad(*exts, "a sequence");
    for (const json& e : *exts) {
      if (!e.is_string()) return bad(e, "a string");
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

Result<OpenDialogRequest> read_open_dialog(const json& args) {
  constexpr std::string_view op = "dialog_open";
  OpenDialogRequest r;
  // The checks run in order multiple, directory, filters, and the first failure is the one
  // returned.
  auto multiple = read_flag(op, args, "multiple", false);
  if (!multiple) return std::move(multiple).take_error();
  auto directory = read_flag(op, args, "directory", false);
  if (!directory) return std::move(directory).take_error();
  auto filters = read_filters(op, args);
  if (!filters) return std::move(filters).take_error();
  r.multiple = *multiple;
  r.directory = *directory;
  r.filters = std::move(*filters);
  return r;
}

Result<SaveDialogRequest> read_save_dialog(const json& args) {
  constexpr std::string_view op = "dialog_save";
  SaveDialogRequest r;
  auto it = args.is_object() ? args.find("defaultPath") : args.end();
  if (it != args.end() && !it->is_null()) {
    if (!it->is_string()) return fail(args_message(op, "defaultPath", invalid_type(*it, "a string")));
    // An empty default path counts as none.
    if (!it->get_ref<const std::string&>().empty()) r.default_path = it->get<std::string>();
  }
  auto filters = read_filters(op, args);
  if (!filters) return std::move(filters).take_error();
  r.filters = std::move(*filters);
  return r;
}

Result<bool> read_always_on_top(const json& args) {
  // No fallback: an absent or null value is an error.
  return read_flag("set_always_on_top", args, "value", std::nullopt);
}

Result<std::string> read_open_url(const json& args) {
  constexpr std::string_view op = "open_url";
  auto it = args.is_object() ? args.find("url") : args.end();
  if (it == args.end() || it->is_null())
    return fail(args_message(op, "url", fmt::format("command {} missing required key url", op)));
  if (!it->is_string()) return fail(args_message(op, "url", invalid_type(*it, "a string")));
  std::string url = it->get<std::string>();
  // A non-web address fails with kWebAddressesOnly alone, naming no key.
  if (!is_web_address(url)) return fail(std::string(kWebAddressesOnly));
  return url;
}

std::string extension_pattern(std::string_view extension) {
  // A lone "*" becomes "*", matching every name, rather than "*.*".
  if (extension == "*") return "*";
  std::string p = "*.";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    // Each letter becomes a bracket of both cases: "Png" gives "*.[pP][nN][gG]".
    if (std::isalpha(u)) {
      p += '[';
      p += static_cast<char>(std::tolower(u));
      p += static_cast<char>(std::toupper(u));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      // Taken literally, not as a wildcard.
      p += '[';
      p += c;
      p += ']';
    } else {
      // Digits and dots pass unchanged: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
      p += c;
    }
  }
  return p;
}

bool is_web_address(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  return u && (iequals(u->scheme(), "http") || iequals(u->scheme(), "https")) && u->has_authority() &&
         !u->host().empty();
}

Navigation judge_navigation(std::string_view uri, bool new_window, bool link_click) {
  auto u = boost::urls::parse_uri(uri);
  if (!u) return Navigation::Refuse;
  // Own pages load in place, but any attempt to open one in a new window is refused.
  if (is_own_origin(*u)) return new_window ? Navigation::Refuse : Navigation::Allow;
  // A web address goes to the browser only when it opens a new window or comes from a link click;
  // a script-driven navigation to it is refused.
  if (is_web_address(uri) && (new_window || link_click)) return Navigation::OpenInBrowser;
  return Navigation::Refuse;
}

}  // namespace vorn::platform
