#include "api/admin_overview.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <exception>
#include <memory>

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kPageSize = 100;

// A list that ended with a message; thrown so that the group cancels the other lists.
struct ListFailed {
  std::string message;
};

// How many of the three lists have begun. Only the strand touches it.
struct Started {
  int count = 0;
};

asio::awaitable<void> run_list(ApiClient c, std::string url, PageReader reader,
                               std::shared_ptr<Started> started) {
  // Asio 1.81 throws a cancellation that reaches a spawned coroutine before it first runs out of every
  // handler, and the process ends; so a failed list waits until all three have begun before it ends (and
  // the group cancels the others). Once begun, a cancelled list throws only where its request is aborted.
  ++started->count;
  co_await asio::this_coro::throw_if_cancelled(false);
  auto r = co_await fetch_pages(c, std::move(url), {}, kPageSize, std::move(reader), KeyRule::Unique);
  if (!r) {
    while (started->count < 3) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw ListFailed{r.error()};
  }
}

}  // namespace

Task<Result<void>> fetch_admin_overview(const ApiClient& c, AdminReaders readers) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto started = std::make_shared<Started>();
  auto [order, nodes, users, servers] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand, run_list(c, application_url(c, "/nodes"), std::move(readers.nodes), started),
                         asio::deferred),
          asio::co_spawn(strand, run_list(c, application_url(c, "/users"), std::move(readers.users), started),
                         asio::deferred),
          asio::co_spawn(strand,
                         run_list(c, application_url(c, "/servers"), std::move(readers.servers), started),
                         asio::deferred))
          .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  (void)order;
  // Examined in the order nodes, users, servers; a list that was only cancelled is no failure of its own.
  std::exception_ptr other;
  for (const std::exception_ptr& e : std::array{nodes, users, servers}) {
    if (!e) continue;
    try {
      std::rethrow_exception(e);
    } catch (const ListFailed& f) {
      co_return fail(f.message);
    } catch (...) {
      if (!other) other = e;
    }
  }
  if (other) std::rethrow_exception(other);
  co_return Result<void>{};
}

}  // namespace vorn
