// The two Minecraft exchanges: the Query protocol (handshake for a token, then the full stat) over UDP and
// the server-list ping over TCP.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sodium.h>

#include <vector>

#include "players/exchange.h"
#include "players/minecraft_wire.h"
#include "util/text.h"

namespace vorn {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// Draws four random bytes, joins them big-endian and keeps only the bits of kQuerySessionMask. For
// example, raw 12 34 56 78 gives 0x12345678 & 0x0F0F0F0F = 0x02040608.
Result<std::uint32_t> session_id() {
  if (sodium_init() < 0) return fail("Aléa indisponible : libsodium");
  std::uint8_t raw[4];
  randombytes_buf(raw, sizeof raw);
  std::uint32_t v = (std::uint32_t(raw[0]) << 24) | (std::uint32_t(raw[1]) << 16) |
                    (std::uint32_t(raw[2]) << 8) | std::uint32_t(raw[3]);
  return v & kQuerySessionMask;
}

// Connects, writes the handshake and the status request in one buffer, then reads the VarInt head
// as it arrives. It then reads the JSON text of the length the head gives and parses it. It has no
// time limit of its own, so mc_ping wraps it in within.
Task<Result<PlayerQueryResult>> ping_exchange(tcp::endpoint to, std::string host) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [cec] = co_await socket.async_connect(to, asio::as_tuple(asio::use_awaitable));
  if (cec) co_return fail("Connexion impossible : " + cec.message());
  auto request = slp_request(host, to.port());
  auto [wec, written] =
      co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  if (wec) co_return fail("Envoi impossible : " + wec.message());

  // The head arrives in whatever pieces the connection gives; each of its numbers is checked as soon as
  // it is complete.
  std::vector<std::uint8_t> received;
  std::uint8_t chunk[512];
  SlpHead head;
  for (;;) {
    // The head is read again from the start of everything received on each pass, so a head split
    // over several reads is found once its last byte arrives.
    head = read_slp_head(received);
    if (head.step == SlpHead::Step::Failed) co_return fail(head.error);
    if (head.step == SlpHead::Step::Done) break;
    auto [rec, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (rec) co_return fail("Lecture impossible : " + rec.message());
    received.insert(received.end(), chunk, chunk + n);
  }

  std::vector<std::uint8_t> json(head.json_length, 0);
  // Bytes received past the head already belong to the JSON text, and at most json.size() of them
  // are kept. For example, a 5-byte head with 300 bytes received copies 295 bytes, and the rest is
  // read below.
  std::size_t have = std::min<std::size_t>(received.size() - head.size, json.size());
  std::copy_n(received.begin() + static_cast<std::ptrdiff_t>(head.size), have, json.begin());
  if (have < json.size()) {
    // async_read completes only when every remaining byte has arrived or the connection fails.
    auto [rec, n] = co_await asio::async_read(socket, asio::buffer(json.data() + have, json.size() - have),
                                              asio::as_tuple(asio::use_awaitable));
    if (rec == asio::error::eof) co_return fail("Lecture impossible : early eof");
    if (rec) co_return fail("Lecture impossible : " + rec.message());
  }
  co_return parse_slp_status(utf8_lossy({reinterpret_cast<const char*>(json.data()), json.size()}));
}

}  // namespace

// Two round trips run on one socket with one session id: the handshake answer yields a token,
// which the full-stat request must carry. Each receive waits up to limits.query_wait, and both
// receives reuse the same buffer.
Task<Result<PlayerQueryResult>> mc_query(udp::endpoint to, QueryLimits limits) {
  auto socket = open_query_socket(co_await asio::this_coro::executor, to);
  if (!socket) co_return std::move(socket).take_error();
  auto session = session_id();
  if (!session) co_return std::move(session).take_error();

  std::vector<std::uint8_t> buffer(kQueryBufferSize, 0);
  if (auto sent = co_await send_datagram(*socket, mc_query_handshake(*session)); !sent)
    co_return std::move(sent).take_error();
  auto n = co_await receive_datagram(*socket, buffer, limits.query_wait);
  if (!n) co_return std::move(n).take_error();
  auto token = query_token_from(Bytes(buffer.data(), *n));
  if (!token) co_return std::move(token).take_error();

  if (auto sent = co_await send_datagram(*socket, mc_query_full_stat(*session, *token)); !sent)
    co_return std::move(sent).take_error();
  n = co_await receive_datagram(*socket, buffer, limits.query_wait);
  if (!n) co_return std::move(n).take_error();
  co_return parse_query_stat(Bytes(buffer.data(), *n));
}

Task<Result<PlayerQueryResult>> mc_ping(tcp::endpoint to, std::string host, QueryLimits limits) {
  co_return co_await within(ping_exchange(to, std::move(host)), limits.ping_limit);
}

}  // namespace vorn
