/*
 * Runs panel_client with the client scope on the blocking pool and hands its result back to the
 * awaiting coroutine, so that the runtime's threads never wait on the file or vault reads.
 */
#include "monitor/panel_access.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "util/runtime.h"

namespace vorn {
namespace {

boost::asio::awaitable<std::optional<Result<ApiClient>>> client_on_pool(std::string panel_id) {
  co_return panel_client(panel_id, Scope::Client);
}

}  // namespace

Task<Result<ApiClient>> client_for_panel(std::string panel_id) {
  std::optional<Result<ApiClient>> client = co_await boost::asio::co_spawn(
      blocking_pool(), client_on_pool(std::move(panel_id)), boost::asio::use_awaitable);
  // client_on_pool always fills the optional, so it is taken without a check.
  co_return std::move(*client);
}

}  // namespace vorn
