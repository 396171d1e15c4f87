#pragma once
// Web addresses (http, https, ws, wss, ftp) read by the URL standard's rules: white space trimmed, tabs and
// line breaks dropped, scheme and host lower-cased, international host names in their ASCII form, IPv4 and
// IPv6 hosts in their canonical text, a default port dropped, dot segments resolved and what must be
// percent-encoded encoded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn {

struct WebUrl {
  std::string scheme;  // lower case
  std::string username, password;
  // An '@' stood in the authority, even when both parts are empty.
  bool has_userinfo = false;
  std::string host;                     // serialised: "example.com", "127.0.0.1", "[::1]"
  std::optional<std::uint16_t> port;    // absent when none was given or it is the scheme's default
  std::string path;                     // serialised, always beginning with '/'
  std::optional<std::string> query;     // without its '?'; present (maybe empty) when a '?' was given
  std::optional<std::string> fragment;  // without its '#'

  // The whole address in its serialised form.
  std::string href() const;
};

enum class UrlFault {
  Invalid,  // not an absolute URL of a web scheme
  NotWeb,   // a well-formed scheme that is not one of the web schemes
};

std::variant<WebUrl, UrlFault> parse_web_url(std::string_view text);

}  // namespace vorn
