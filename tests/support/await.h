#pragma once
// Runs one coroutine on the process runtime from a test and waits (bounded) for its value.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>

#include "util/runtime.h"

namespace vorn::test {

namespace detail {
template <class T>
boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::promise<T>* out) {
  out->set_value(co_await std::move(task));
}
template <class T>
boost::asio::awaitable<void> deliver_shared(boost::asio::awaitable<T> task,
                                            std::shared_ptr<std::promise<T>> out) {
  out->set_value(co_await std::move(task));
}
}  // namespace detail

// Starts one coroutine on the process runtime; its value arrives in the future.
template <class T>
std::future<T> start_task(boost::asio::awaitable<T> task) {
  auto out = std::make_shared<std::promise<T>>();
  auto f = out->get_future();
  boost::asio::co_spawn(vorn::runtime(), detail::deliver_shared(std::move(task), out),
                        [out](std::exception_ptr e) {
                          if (e) out->set_exception(e);
                        });
  return f;
}

template <class T>
T await_task(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::promise<T> p;
  auto f = p.get_future();
  boost::asio::co_spawn(vorn::runtime(), detail::deliver(std::move(task), &p), [&p](std::exception_ptr e) {
    if (e) p.set_exception(e);
  });
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish in time";
    std::abort();  // the task still refers to the promise on this frame
  }
  return f.get();
}

}  // namespace vorn::test
