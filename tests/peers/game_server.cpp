/*
 * A fake game server on loopback. It answers scripted status queries over UDP and a ping over TCP
 * on the same port number. The free functions build each reply byte by byte. The constructor
 * stores a GameScript; start binds both sockets and runs the receive and accept loops on one io
 * thread. Each datagram is recorded under mu, then dispatched by answer on its leading bytes to
 * the a2s, mcquery or bedrock reply, which is sent after that protocol's scripted delay. A
 * protocol whose delay is unset stays silent. set replaces the script for later requests, and
 * release lets held ping answers go.
 */
#include "peers/game_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace vorn::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

constexpr std::uint8_t kChallenge[4] = {0x4A, 0x0B, 0x7E, 0x21};
constexpr std::int32_t kQueryToken = 9513307;
constexpr std::uint8_t kMagic[16] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                     0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};

void put(Packet& p, std::initializer_list<std::uint8_t> bytes) {
  p.insert(p.end(), bytes);
}
void put(Packet& p, const std::string& s) {
  p.insert(p.end(), s.begin(), s.end());
}
void put_cstring(Packet& p, const std::string& s) {
  put(p, s);
  p.push_back(0);
}
// Little-endian: the lowest byte goes first.
void put_le32(Packet& p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_varint(Packet& p, std::uint32_t v) {
  // Seven bits per byte, lowest group first, with the high bit set while more follow. Example: 300
  // gives 0xAC 0x02; 0 gives a single 0x00.
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    p.push_back(v ? (b | 0x80) : b);
  } while (v);
}

}  // namespace

Packet a2s_info_packet(const std::string& name, std::uint8_t players, std::uint8_t max) {
  Packet p{0xFF, 0xFF, 0xFF, 0xFF, 'I', 17};
  put_cstring(p, name);
  put_cstring(p, "de_dust2");
  put_cstring(p, "csgo");
  put_cstring(p, "Counter-Strike");
  put(p, {0xDA, 0x02, players, max, 0, 'd', 'l', 0, 1});
  put_cstring(p, "1.38.7.9");
  return p;
}

Packet a2s_players_packet(const std::vector<std::pair<std::string, float>>& players, std::int32_t score) {
  // The count byte is players.size() cut to 8 bits. Each player gets an index byte, the name, the
  // score as le32 and the float's bit pattern as le32 (copied with memcpy).
  Packet p{0xFF, 0xFF, 0xFF, 0xFF, 'D', static_cast<std::uint8_t>(players.size())};
  std::uint8_t index = 0;
  for (const auto& [name, seconds] : players) {
    p.push_back(index++);
    put_cstring(p, name);
    put_le32(p, static_cast<std::uint32_t>(score));
    std::uint32_t raw;
    std::memcpy(&raw, &seconds, 4);
    put_le32(p, raw);
  }
  return p;
}

std::vector<Packet> a2s_split(const Packet& payload, std::int32_t id, unsigned count) {
  std::vector<Packet> out;
  // Each fragment carries the ceiling of size/count bytes after its header (id, count, index).
  // Example: 10 bytes in 3 fragments gives 4, 4 and 2. When count exceeds the size, the trailing
  // fragments have empty payloads.
  std::size_t step = (payload.size() + count - 1) / count;
  for (unsigned n = 0; n < count; ++n) {
    Packet p{0xFE, 0xFF, 0xFF, 0xFF};
    put_le32(p, static_cast<std::uint32_t>(id));
    p.push_back(static_cast<std::uint8_t>(count));
    p.push_back(static_cast<std::uint8_t>(n));
    put(p, {0xE0, 0x04});
    std::size_t from = std::min(payload.size(), n * step), to = std::min(payload.size(), from + step);
    p.insert(p.end(), payload.begin() + from, payload.begin() + to);
    out.push_back(std::move(p));
  }
  return out;
}

Packet mc_stat_packet(const std::vector<std::pair<std::string, std::string>>& keys,
                      const std::vector<std::string>& names) {
  Packet p{0x00, 0x01, 0x02, 0x03, 0x04};
  put_cstring(p, "splitnum");
  put(p, {0x80, 0x00});
  // Key/value pairs as NUL-terminated strings; the lone 0 after them closes the key section,
  // before the player names and their closing 0.
  for (const auto& [k, v] : keys) {
    put_cstring(p, k);
    put_cstring(p, v);
  }
  p.push_back(0);
  put(p, {0x01, 'p', 'l', 'a', 'y', 'e', 'r', '_', 0x00, 0x00});
  for (const std::string& n : names) put_cstring(p, n);
  p.push_back(0);
  return p;
}

Packet bedrock_pong_packet(const std::string& text) {
  Packet p{0x1C};
  p.insert(p.end(), 8, 0x00);
  put(p, {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
  p.insert(p.end(), std::begin(kMagic), std::end(kMagic));
  // The text length goes in two bytes, high byte first.
  p.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  p.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
  put(p, text);
  return p;
}

Packet slp_status_packet(const std::string& json) {
  // The inner body is a 0 byte, the JSON length as a varint, then the JSON. The whole is prefixed
  // by the body's length as a varint. Example: 10 bytes of JSON give a 12-byte body, so the packet
  // starts with 0x0C.
  Packet body{0x00};
  put_varint(body, static_cast<std::uint32_t>(json.size()));
  put(body, json);
  Packet p;
  put_varint(p, static_cast<std::uint32_t>(body.size()));
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

GameScript GameScript::from_json(const nlohmann::json& j) {
  GameScript s;
  auto delay = [&](const char* key, std::optional<std::chrono::milliseconds>& out) {
    // A delay is set only when its key holds a number; otherwise the optional stays empty and that
    // protocol is not answered.
    if (j.contains(key) && j[key].is_number()) out = std::chrono::milliseconds(j[key].get<int>());
  };
  delay("a2s", s.a2s);
  delay("mcquery", s.mcquery);
  delay("slp", s.slp);
  delay("bedrock", s.bedrock);
  s.name = j.value("name", s.name);
  s.online = j.value("online", s.online);
  s.max = j.value("max", s.max);
  s.players = j.value("players", s.players);
  // Unlike name, online, max and players, these flags fall back to false or 0, not to the defaults
  // of s.
  s.a2s_info_challenge = j.value("a2sInfoChallenge", false);
  s.a2s_fragments = j.value("a2sFragments", 0u);
  s.a2s_chatter = j.value("a2sChatter", false);
  s.a2s_broken = j.value("a2sBroken", false);
  s.slp_mute = j.value("slpMute", false);
  s.slp_held = j.value("slpHeld", false);
  return s;
}

struct GameServer::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  udp::socket udp_socket{io};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  GameScript script;
  std::vector<Packet> received;
  std::size_t connections = 0;
  // Atomic because the io thread increments it while sent() reads it without the lock.
  std::atomic<std::size_t> sent{0};
  // Held ping answers wait on this timer, which never expires: release() cancels it (on the io thread).
  asio::steady_timer release_timer{io, asio::steady_timer::time_point::max()};
  bool released = false;

  GameScript current() const {
    std::lock_guard lk(mu);
    return script;
  }

  void start() {
    // The ping listens on the same port number as the datagrams; a number whose TCP side is taken (by a
    // client's ephemeral port, say) is given back and another one drawn.
    auto loopback = asio::ip::make_address("127.0.0.1");
    // The UDP socket takes an ephemeral port, and the TCP acceptor then tries that same number.
    // After 101 failed tries, the last bind or listen error is thrown.
    for (int attempt = 0;; ++attempt) {
      udp_socket.open(udp::v4());
      udp_socket.bind(udp::endpoint(loopback, 0));
      boost::system::error_code ec;
      acceptor.open(tcp::v4());
      acceptor.set_option(tcp::acceptor::reuse_address(true));
      acceptor.bind(tcp::endpoint(loopback, udp_socket.local_endpoint().port()), ec);
      if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) break;
      udp_socket.close();
      acceptor.close();
      if (attempt == 100) throw boost::system::system_error(ec);
    }
    // Both loops and the thread hold self, which keeps Impl alive for as long as the io_context
    // runs them.
    auto self = shared_from_this();
    asio::co_spawn(io, self->receive_loop(), asio::detached);
    asio::co_spawn(io, self->accept_loop(), asio::detached);
    thread = std::thread([self] { self->io.run(); });
  }

  asio::awaitable<void> later(Packet p, udp::endpoint to, std::chrono::milliseconds delay) {
    // Each reply waits on its own timer in its own coroutine, so delayed replies can overlap. A
    // failed send throws, ends the coroutine and is not counted in sent.
    asio::steady_timer t(io, delay);
    co_await t.async_wait(asio::use_awaitable);
    co_await udp_socket.async_send_to(asio::buffer(p), to, asio::use_awaitable);
    ++sent;
  }

  void send(Packet p, udp::endpoint to, std::chrono::milliseconds delay) {
    asio::co_spawn(io, later(std::move(p), to, delay), asio::detached);
  }

  asio::awaitable<void> chatter(udp::endpoint to) {
    // Sends one fragment first, then up to 600 noise datagrams 50 ms apart (about 30 s), stopping
    // early once stopping is set. Errors on the noise sends are ignored.
    Packet first = a2s_split(Packet{0xFF, 0xFF, 0xFF, 0xFF, 'I', 17, 'x', 0}, 5, 2).front();
    co_await udp_socket.async_send_to(asio::buffer(first), to, asio::use_awaitable);
    for (int i = 0; i < 600 && !stopping; ++i) {
      asio::steady_timer t(io, std::chrono::milliseconds(50));
      co_await t.async_wait(asio::use_awaitable);
      Packet noise{0xFF, 0xFF, 0xFF, 0xFF, 'X'};
      boost::system::error_code ec;
      co_await udp_socket.async_send_to(asio::buffer(noise), to,
                                        asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  void answer(const Packet& d, const udp::endpoint& from) {
    GameScript s = current();
    // The a2s branch needs the four 0xFF bytes and a set a2s delay. Any other type byte in this
    // branch is dropped.
    if (d.size() >= 5 && d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF && s.a2s) {
      if (d[4] == 'T') {
        if (s.a2s_chatter) {
          asio::co_spawn(io, chatter(from), asio::detached);
          return;
        }
        if (s.a2s_broken) return send(Packet{0xFF, 0xFF, 0xFF, 0xFF, 'A'}, from, *s.a2s);
        // A request shorter than 29 bytes gets the challenge. A longer one gets the info, and its
        // extra bytes are not compared.
        if (s.a2s_info_challenge && d.size() < 29) {
          Packet c{0xFF, 0xFF, 0xFF, 0xFF, 'A'};
          c.insert(c.end(), std::begin(kChallenge), std::end(kChallenge));
          return send(std::move(c), from, *s.a2s);
        }
        return send(
            a2s_info_packet(s.name, static_cast<std::uint8_t>(s.online), static_cast<std::uint8_t>(s.max)),
            from, *s.a2s);
      }
      if (d[4] == 'U' && d.size() >= 9) {
        // A players request carrying the challenge gets the list. Any other players request gets
        // the challenge again.
        if (std::equal(d.begin() + 5, d.begin() + 9, std::begin(kChallenge))) {
          std::vector<std::pair<std::string, float>> players;
          for (std::size_t i = 0; i < s.players.size(); ++i)
            players.emplace_back(s.players[i], 60.5f * (i + 1));
          Packet list = a2s_players_packet(players);
          if (s.a2s_fragments == 0) return send(std::move(list), from, *s.a2s);
          // Each fragment shares id 77 and is sent with the same delay, each from its own
          // coroutine.
          for (Packet& f : a2s_split(list, 77, s.a2s_fragments)) send(std::move(f), from, *s.a2s);
          return;
        }
        Packet c{0xFF, 0xFF, 0xFF, 0xFF, 'A'};
        c.insert(c.end(), std::begin(kChallenge), std::end(kChallenge));
        return send(std::move(c), from, *s.a2s);
      }
      return;
    }
    if (d.size() >= 7 && d[0] == 0xFE && d[1] == 0xFD && s.mcquery) {
      // Bytes 3 to 6 are the session, echoed back in the handshake reply.
      Packet session(d.begin() + 3, d.begin() + 7);
      if (d[2] == 0x09) {
        Packet h{0x09};
        h.insert(h.end(), session.begin(), session.end());
        put_cstring(h, std::to_string(kQueryToken));
        return send(std::move(h), from, *s.mcquery);
      }
      if (d[2] == 0x00 && d.size() >= 11) {
        // The token is read high byte first from bytes 7 to 10. A mismatch gets no answer.
        std::uint32_t token = (std::uint32_t(d[7]) << 24) | (std::uint32_t(d[8]) << 16) |
                              (std::uint32_t(d[9]) << 8) | std::uint32_t(d[10]);
        if (token != static_cast<std::uint32_t>(kQueryToken)) return;
        Packet stat = mc_stat_packet({{"hostname", s.name},
                                      {"gametype", "SMP"},
                                      {"game_id", "MINECRAFT"},
                                      {"version", "1.20.4"},
                                      {"plugins", ""},
                                      {"map", "world"},
                                      {"numplayers", std::to_string(s.online)},
                                      {"maxplayers", std::to_string(s.max)},
                                      {"hostport", "25565"},
                                      {"hostip", "127.0.0.1"}},
                                     s.players);
        return send(std::move(stat), from, *s.mcquery);
      }
      return;
    }
    // Any datagram starting with 0x01 gets the pong while the bedrock delay is set.
    if (!d.empty() && d[0] == 0x01 && s.bedrock) {
      std::string text = "MCPE;" + s.name + ";622;1.20.40;" + std::to_string(s.online) + ";" +
                         std::to_string(s.max) +
                         ";13253860892328930865;Bedrock level;Survival;1;19132;19133;";
      return send(bedrock_pong_packet(text), from, *s.bedrock);
    }
  }

  asio::awaitable<void> receive_loop() {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      udp::endpoint from;
      boost::system::error_code ec;
      std::size_t n = co_await udp_socket.async_receive_from(asio::buffer(buf), from,
                                                             asio::redirect_error(asio::use_awaitable, ec));
      // An abort or stopping ends the loop. Any other receive error skips only that datagram.
      if (ec == asio::error::operation_aborted || stopping) co_return;
      if (ec) continue;
      // Recorded before answering, so received() also lists datagrams that got no reply.
      Packet d(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      {
        std::lock_guard lk(mu);
        received.push_back(d);
      }
      answer(d, from);
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // Any accept error ends the loop, and no further pings are accepted.
      if (ec) co_return;
      {
        std::lock_guard lk(mu);
        // Counted at accept, before any data arrives, so a connection that sends nothing is still
        // counted.
        ++connections;
      }
      asio::co_spawn(io, serve_ping(std::move(s)), asio::detached);
    }
  }

  asio::awaitable<void> serve_ping(tcp::socket s) {
    // The script is taken once per connection, so a set() during the delay does not change this
    // answer.
    GameScript script = current();
    boost::system::error_code ec;
    std::uint8_t buf[1024];
    // The handshake and the status request come in one write.
    co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!script.slp || script.slp_mute) {
      // Holds the connection open without a word until the client gives up.
      co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    nlohmann::json sample = nlohmann::json::array();
    for (const std::string& n : script.players)
      sample.push_back({{"name", n}, {"id", "00000000-0000-0000-0000-000000000000"}});
    nlohmann::json status{{"version", {{"name", "1.20.4"}, {"protocol", 765}}},
                          {"players", {{"max", script.max}, {"online", script.online}, {"sample", sample}}},
                          {"description", {{"text", script.name}}}};
    asio::steady_timer t(io, *script.slp);
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // released and release_timer are touched only on the io thread, so this check needs no lock.
    if (script.slp_held && !released)
      co_await release_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    Packet answer = slp_status_packet(status.dump());
    co_await asio::async_write(s, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    // Counted only when the whole answer was written.
    if (!ec) ++sent;
  }
};

GameServer::GameServer(GameScript script) : impl_(std::make_shared<Impl>()) {
  impl_->script = std::move(script);
  impl_->start();
}

GameServer::~GameServer() {
  // Set before stop so that the receive and chatter loops see it when they next wake.
  impl_->stopping = true;
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t GameServer::port() const {
  // The UDP port, which start made equal to the TCP ping port.
  return impl_->udp_socket.local_endpoint().port();
}

void GameServer::set(GameScript script) {
  std::lock_guard lk(impl_->mu);
  impl_->script = std::move(script);
}

std::vector<Packet> GameServer::received() const {
  std::lock_guard lk(impl_->mu);
  return impl_->received;
}

std::size_t GameServer::ping_connections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->connections;
}

std::size_t GameServer::sent() const {
  return impl_->sent;
}

void GameServer::release() {
  // Posted because released and release_timer belong to the io thread. A ping reaching its wait
  // after this sees released and does not wait.
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->released = true;
    impl->release_timer.cancel();
  });
}

}  // namespace vorn::test
