#pragma once
// A fake game server on 127.0.0.1: one UDP port that answers the Source A2S query, the Minecraft Query
// and the Bedrock ping, and a TCP listener on the same port number for the Minecraft server-list ping.
// Each protocol answers only when the script enables it, after its own delay; every datagram received is
// recorded. The packets are built here by hand, from the protocols' public descriptions.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

using Packet = std::vector<std::uint8_t>;

struct GameScript {
  // The delay of each protocol's answers; absent: that protocol stays silent.
  std::optional<std::chrono::milliseconds> a2s, mcquery, slp, bedrock;
  std::string name = "Vorn test";
  std::uint32_t online = 0;
  std::uint32_t max = 20;
  std::vector<std::string> players;  // the names listed (A2S, Query, the ping's sample)
  // A2S: the info request is answered with a challenge first; the player list comes in this many
  // fragments (0: one plain datagram).
  bool a2s_info_challenge = false;
  unsigned a2s_fragments = 0;
  // A2S: instead of the info answer, the first of two fragments, then unrelated datagrams every 50 ms for
  // as long as the socket is open: an exchange that never completes.
  bool a2s_chatter = false;
  // A2S: the info request is answered with a truncated challenge, which ends the exchange at once.
  bool a2s_broken = false;
  // The ping: accept the connection and never answer.
  bool slp_mute = false;
  // The ping: its answer waits for release().
  bool slp_held = false;

  // The script as a JSON object (delays in milliseconds, absent or null for silent).
  static GameScript from_json(const nlohmann::json& j);
};

class GameServer {
 public:
  explicit GameServer(GameScript script = {});
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  std::uint16_t port() const;
  void set(GameScript script);
  // The datagrams received so far, in order.
  std::vector<Packet> received() const;
  std::size_t ping_connections() const;
  // The answers sent so far (datagrams and ping answers; the A2S chatter aside).
  std::size_t sent() const;
  // Lets the held ping answers go, and those to come.
  void release();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Hand-built answers, for the tests of the readers.
Packet a2s_info_packet(const std::string& name, std::uint8_t players, std::uint8_t max);
Packet a2s_players_packet(const std::vector<std::pair<std::string, float>>& players, std::int32_t score = 7);
// `payload` (with its FF FF FF FF) cut into `count` split datagrams of the answer `id`.
std::vector<Packet> a2s_split(const Packet& payload, std::int32_t id, unsigned count);
Packet mc_stat_packet(const std::vector<std::pair<std::string, std::string>>& keys,
                      const std::vector<std::string>& names);
Packet bedrock_pong_packet(const std::string& text);
// A status answer's bytes: packet length, id 0, JSON length, the JSON text.
Packet slp_status_packet(const std::string& json);

}  // namespace vorn::test
