#pragma once
// Forward declarations of Asio's coroutine types, so that headers can declare awaitable functions without
// including Asio.
namespace boost::asio {
template <typename T, typename Executor>
class awaitable;
class any_io_executor;
}  // namespace boost::asio

namespace vorn {
template <class T>
using Task = boost::asio::awaitable<T, boost::asio::any_io_executor>;
}  // namespace vorn
