#include "monitor/panel_access.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "store/data_dir.h"
#include "store/vault.h"
#include "util/runtime.h"

namespace vorn {
namespace {

boost::asio::awaitable<std::optional<Result<std::string>>> read_client_key(std::string panel_id) {
  co_return read_key(panel_id, KeyKind::Client);
}

}  // namespace

Result<PanelProfile> find_panel(std::string_view panel_id) {
  auto dir = data_dir();
  if (!dir) return std::move(dir).take_error();
  auto panels = load_panels(*dir);
  if (!panels) return std::move(panels).take_error();
  for (PanelProfile& p : *panels)
    if (p.id == panel_id) return std::move(p);
  return fail("Panel inconnu");
}

Task<Result<ApiClient>> client_for_panel(std::string panel_id) {
  auto profile = find_panel(panel_id);
  if (!profile) co_return std::move(profile).take_error();
  // The vault may be a D-Bus peer: never wait on it on a runtime thread.
  std::optional<Result<std::string>> key = co_await boost::asio::co_spawn(
      blocking_pool(), read_client_key(std::move(panel_id)), boost::asio::use_awaitable);
  if (!*key) co_return std::move(*key).take_error();
  co_return build_client(profile->base_url, key->value());
}

}  // namespace vorn
