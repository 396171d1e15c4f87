// The Bedrock exchange: one ping, one pong.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <vector>

#include "players/bedrock_wire.h"
#include "players/exchange.h"

namespace vorn {

// Opens a connected socket, sends the ping and waits up to limits.datagram_wait for one datagram,
// then reads it as a pong. The first step that fails ends the exchange with its own error.
Task<Result<PlayerQueryResult>> bedrock_ping(boost::asio::ip::udp::endpoint to, QueryLimits limits) {
  auto socket = open_query_socket(co_await boost::asio::this_coro::executor, to);
  if (!socket) co_return std::move(socket).take_error();
  if (auto sent = co_await send_datagram(*socket, bedrock_ping_bytes()); !sent)
    co_return std::move(sent).take_error();
  std::vector<std::uint8_t> buffer(kBedrockBufferSize, 0);
  auto n = co_await receive_datagram(*socket, buffer, limits.datagram_wait);
  if (!n) co_return std::move(n).take_error();
  co_return parse_bedrock_pong(Bytes(buffer.data(), *n));
}

}  // namespace vorn
