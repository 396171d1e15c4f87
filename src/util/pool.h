#pragma once
// Blocking work awaited from a coroutine: the function runs on the pool for blocking work (or on a strand
// of it, where jobs run one after the other in the order they were posted) and its value comes back to the
// awaiting coroutine.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

#include "util/asio_fwd.h"
#include "util/runtime.h"

namespace vorn {

template <class Executor, class F>
Task<std::invoke_result_t<F&>> run_blocking(Executor ex, F f) {
  using R = std::invoke_result_t<F&>;
  // (The operation is built apart from its co_await: g++ 12 mishandles temporaries inside one.)
  if constexpr (std::is_void_v<R>) {
    auto op = boost::asio::co_spawn(
        ex,
        [f = std::move(f)]() mutable -> Task<void> {
          f();
          co_return;
        },
        boost::asio::use_awaitable);
    co_await std::move(op);
  } else {
    // co_spawn hands its value over through a default-constructible type.
    auto op = boost::asio::co_spawn(
        ex, [f = std::move(f)]() mutable -> Task<std::optional<R>> { co_return f(); },
        boost::asio::use_awaitable);
    std::optional<R> out = co_await std::move(op);
    co_return std::move(*out);
  }
}

template <class F>
Task<std::invoke_result_t<F&>> on_blocking_pool(F f) {
  return run_blocking(blocking_pool().get_executor(), std::move(f));
}

}  // namespace vorn
