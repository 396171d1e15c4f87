// The A2S exchange: the info step (with its challenge) decides the answer; the player step only adds the
// names, and its failures leave the list empty.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <array>

#include "players/a2s_wire.h"
#include "players/exchange.h"

namespace vorn {

namespace {

using boost::asio::ip::udp;

// Holds the socket, the wait allowed for each datagram and the receive buffer, which the info step
// and the player step share in turn; the buffer's size bounds each datagram read.
struct A2sLink {
  udp::socket& socket;
  std::chrono::milliseconds wait;
  std::array<std::uint8_t, kA2sDatagramSize> buffer{};

  Task<Result<void>> send(std::uint8_t type, Bytes payload) {
    auto bytes = a2s_request(type, payload);
    co_return co_await send_datagram(socket, bytes);
  }

  // One answer's payload, its fragments joined.
  Task<Result<std::vector<std::uint8_t>>> receive() {
    A2sAssembly assembly;
    for (;;) {
      buffer.fill(0);
      // Each datagram is awaited for at most `wait`; a timeout or a socket error ends this answer
      // with that error.
      auto n = co_await receive_datagram(socket, buffer, wait);
      if (!n) co_return std::move(n).take_error();
      // The assembly returns a single-packet answer at once, keeps the loop going until every
      // fragment of a split answer has arrived, and returns NeedMore for datagrams that belong to
      // nothing.
      switch (assembly.feed(Bytes(buffer.data(), *n))) {
        case A2sAssembly::Step::Done:
          co_return assembly.payload();
        case A2sAssembly::Step::Failed:
          co_return fail(assembly.error());
        case A2sAssembly::Step::NeedMore:
          break;
      }
    }
  }
};

Task<Result<A2sInfo>> info_step(A2sLink& link) {
  if (auto sent = co_await link.send(kA2sInfo, a2s_info_payload()); !sent)
    co_return std::move(sent).take_error();
  auto r = co_await link.receive();
  if (!r) co_return std::move(r).take_error();
  // A challenge answer carries 4 challenge bytes after its type byte, so it needs at least 5
  // bytes; the info request is then sent again with those bytes appended to its payload.
  if (!r->empty() && (*r)[0] == kA2sChallenge) {
    if (r->size() < 5) co_return fail("Challenge tronqué");
    auto payload = a2s_info_payload(Bytes(r->data() + 1, 4));
    if (auto sent = co_await link.send(kA2sInfo, payload); !sent) co_return std::move(sent).take_error();
    r = co_await link.receive();
    if (!r) co_return std::move(r).take_error();
    // A second challenge is not honoured: the reader refuses it as another type.
  }
  co_return parse_a2s_info(*r);
}

Task<std::vector<QueryPlayer>> player_step(A2sLink& link) {
  // With no challenge known yet, the player request carries four 0xFF bytes; a server that wants a
  // challenge answers with one, which is handled below.
  const std::uint8_t no_challenge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Every failure in this step yields an empty list instead of an error, so the info already read
  // still makes an answer.
  if (!co_await link.send(kA2sPlayer, no_challenge)) co_return std::vector<QueryPlayer>{};
  auto p = co_await link.receive();
  if (!p) co_return std::vector<QueryPlayer>{};
  if (!p->empty() && (*p)[0] == kA2sChallenge) {
    if (p->size() < 5) co_return std::vector<QueryPlayer>{};
    std::vector<std::uint8_t> challenge(p->begin() + 1, p->begin() + 5);
    if (!co_await link.send(kA2sPlayer, challenge)) co_return std::vector<QueryPlayer>{};
    p = co_await link.receive();
    if (!p) co_return std::vector<QueryPlayer>{};
  }
  // A player list that cannot be parsed also leaves the list empty.
  auto players = parse_a2s_players(*p);
  co_return players ? std::move(*players) : std::vector<QueryPlayer>{};
}

}  // namespace

Task<Result<PlayerQueryResult>> a2s_query(udp::endpoint to, QueryLimits limits) {
  auto socket = open_query_socket(co_await boost::asio::this_coro::executor, to);
  if (!socket) co_return std::move(socket).take_error();
  A2sLink link{*socket, limits.datagram_wait};
  auto info = co_await info_step(link);
  // Only a failed info step fails the whole query.
  if (!info) co_return std::move(info).take_error();
  auto players = co_await player_step(link);
  co_return a2s_answer(*info, std::move(players));
}

}  // namespace vorn
