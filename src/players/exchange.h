#pragma once
// What the four exchanges share (inside the players module only): the query socket, bounded sends and
// receives, and a time limit around a whole exchange. Each exchange takes an address that is already
// resolved and answers without `host` and `port`, which query_one fills in. They run on a strand: the
// racing of an operation against a timer is not safe on several threads at once.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "players/query.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

// A UDP socket bound to any local address of the target's family, connected to the target, so that it
// sends only there and receives only from there. "Socket impossible : {0}", "Connexion impossible : {0}".
Result<boost::asio::ip::udp::socket> open_query_socket(const boost::asio::any_io_executor& ex,
                                                       const boost::asio::ip::udp::endpoint& to);
// "Envoi impossible : {0}"
Task<Result<void>> send_datagram(boost::asio::ip::udp::socket& socket, std::span<const std::uint8_t> bytes);
// One datagram into `buffer`: its size, "Pas de réponse" after `wait`, or "Réception impossible : {0}".
Task<Result<std::size_t>> receive_datagram(boost::asio::ip::udp::socket& socket,
                                           std::span<std::uint8_t> buffer, std::chrono::milliseconds wait);
// `exchange`, or "Pas de réponse" once `limit` has passed (the exchange is then dropped).
Task<Result<PlayerQueryResult>> within(Task<Result<PlayerQueryResult>> exchange,
                                       std::chrono::milliseconds limit);

Task<Result<PlayerQueryResult>> a2s_query(boost::asio::ip::udp::endpoint to, QueryLimits limits);
Task<Result<PlayerQueryResult>> mc_query(boost::asio::ip::udp::endpoint to, QueryLimits limits);
Task<Result<PlayerQueryResult>> mc_ping(boost::asio::ip::tcp::endpoint to, std::string host,
                                        QueryLimits limits);
Task<Result<PlayerQueryResult>> bedrock_ping(boost::asio::ip::udp::endpoint to, QueryLimits limits);

}  // namespace vorn
