#include "api/panel_client.h"

#include <variant>

#include "store/data_dir.h"
#include "store/panels.h"
#include "store/vault.h"
#include "util/text.h"
#include "util/url.h"

namespace vorn {

namespace {

constexpr const char* kUrlInvalid = "URL invalide";
constexpr const char* kUrlScheme = "L'URL doit commencer par http:// ou https://";

}  // namespace

http::ClientOptions panel_http_options() {
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(15);
  // A panel whose packets are dropped is given up well before a slow answer would be.
  o.connect_timeout = std::chrono::seconds(5);
  o.user_agent = "Vorn/1.0.1";
  o.redirects = http::Redirects::Follow;
  o.max_redirects = 10;
  return o;
}

Result<std::string> normalize_base_url(std::string_view text) {
  auto parsed = parse_web_url(text);
  if (auto* fault = std::get_if<UrlFault>(&parsed))
    return fail(*fault == UrlFault::NotWeb ? kUrlScheme : kUrlInvalid);
  auto& url = std::get<WebUrl>(parsed);
  // A user name or password would be stored in panels.json and sent with every request; a query or a
  // fragment would be mangled by every path appended to the base URL.
  if (url.has_userinfo || url.query || url.fragment) return fail(kUrlInvalid);
  if (url.scheme != "http" && url.scheme != "https") return fail(kUrlScheme);
  std::string out = url.href();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

Result<ApiClient> build_client(std::string_view base_url, std::string_view key) {
  auto http = std::make_shared<http::Client>(panel_http_options());
  auto url = normalize_base_url(base_url);
  if (!url) return std::move(url).take_error();
  return ApiClient{std::move(*url), std::string(trim_white_space(key)), std::move(http)};
}

Result<PanelProfile> find_panel(std::string_view panel_id) {
  auto dir = data_dir();
  if (!dir) return std::move(dir).take_error();
  auto panels = load_panels(*dir);
  if (!panels) return std::move(panels).take_error();
  for (auto& p : *panels)
    if (p.id == panel_id) return p;
  return fail("Panel inconnu");
}

Result<ApiClient> panel_client(std::string_view panel_id, Scope scope) {
  auto profile = find_panel(panel_id);
  // An import that moves the panel writes its new address before its new key: a key read between two
  // readings that agree on the address belongs to that address. A move in between is read again.
  for (int round = 0;; ++round) {
    if (!profile) return std::move(profile).take_error();
    if (scope == Scope::Admin && !profile->has_admin)
      return fail("Aucune clé admin n'est configurée pour ce panel");
    auto key = read_key(profile->id, scope == Scope::Admin ? KeyKind::Admin : KeyKind::Client);
    if (!key) return std::move(key).take_error();
    auto again = find_panel(panel_id);
    if (!again) return std::move(again).take_error();
    if (again->base_url == profile->base_url) return build_client(profile->base_url, *key);
    // Only imports, one at a time, move a panel: a few rounds see it settle.
    if (round == 3) return fail("Panel inconnu");
    profile = std::move(again);
  }
}

}  // namespace vorn
