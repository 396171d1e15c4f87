/*
 * Holds the socket plumbing every exchange uses: a connected UDP socket, one send, one receive
 * raced against a timer, and a time limit raced around a whole exchange. Each race uses Asio's ||
 * operator, which ends with whichever side completes first and cancels the other. The index of the
 * resulting variant tells which side won.
 */
#include "players/exchange.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

namespace vorn {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

Result<udp::socket> open_query_socket(const asio::any_io_executor& ex, const udp::endpoint& to) {
  udp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(to.protocol(), ec);
  // Binding to port 0 of the target's family lets the system choose the local port. Bind runs only
  // when open succeeded, so one error check covers both calls.
  if (!ec) socket.bind(udp::endpoint(to.protocol(), 0), ec);
  if (ec) return fail("Socket impossible : " + ec.message());
  socket.connect(to, ec);
  if (ec) return fail("Connexion impossible : " + ec.message());
  return socket;
}

Task<Result<void>> send_datagram(udp::socket& socket, std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await socket.async_send(asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail("Envoi impossible : " + ec.message());
  co_return Result<void>{};
}

Task<Result<std::size_t>> receive_datagram(udp::socket& socket, std::span<std::uint8_t> buffer,
                                           std::chrono::milliseconds wait) {
  asio::steady_timer timer(socket.get_executor(), wait);
  auto done = co_await (
      socket.async_receive(asio::buffer(buffer.data(), buffer.size()), asio::as_tuple(asio::use_awaitable)) ||
      timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 1 means the timer ended first. The receive was cancelled and the buffer holds nothing to
  // read.
  if (done.index() == 1) co_return fail("Pas de réponse");
  auto [ec, n] = std::get<0>(done);
  if (ec) co_return fail("Réception impossible : " + ec.message());
  co_return n;
}

namespace {

// The racing operators need values that can be made empty.
Task<std::optional<Result<PlayerQueryResult>>> optional_of(Task<Result<PlayerQueryResult>> task) {
  co_return co_await std::move(task);
}

}  // namespace

Task<Result<PlayerQueryResult>> within(Task<Result<PlayerQueryResult>> exchange,
                                       std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto done =
      co_await (optional_of(std::move(exchange)) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // The timer winning and an empty optional are both reported as no answer.
  if (done.index() == 1 || !std::get<0>(done)) co_return fail("Pas de réponse");
  co_return std::move(*std::get<0>(done));
}

}  // namespace vorn
