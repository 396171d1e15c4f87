#pragma once
// Player counts read from the game servers themselves: the records of one query, `query_one` (one method
// against one address) and `query_auto` (every method against several addresses at once, the best answer
// winning). Each call opens its own sockets and keeps nothing once it returns.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/asio_fwd.h"
#include "util/clock.h"
#include "util/result.h"

namespace vorn {

enum class QueryMethod { A2s, Mcquery, Mcslp, Bedrock };

inline constexpr std::array<QueryMethod, 4> kAllQueryMethods = {QueryMethod::A2s, QueryMethod::Mcquery,
                                                                QueryMethod::Mcslp, QueryMethod::Bedrock};

// "a2s", "mcquery", "mcslp", "bedrock": the only spellings accepted.
std::string_view query_method_name(QueryMethod m);
std::optional<QueryMethod> query_method_from_name(std::string_view name);
// A higher rank wins the automatic choice: Query above A2S above the server-list ping above Bedrock.
int query_method_rank(QueryMethod m);

struct QueryTarget {
  std::string host;  // as the caller gave it
  std::uint16_t port = 0;

  bool operator==(const QueryTarget&) const = default;
};

struct QueryPlayer {
  std::string name;
  std::optional<std::int32_t> score;           // A2S only
  std::optional<std::uint32_t> duration_secs;  // A2S only

  bool operator==(const QueryPlayer&) const = default;
};

struct PlayerQueryResult {
  QueryMethod method = QueryMethod::A2s;
  std::string host;
  std::uint16_t port = 0;
  std::vector<QueryPlayer> players;  // in the game server's order; may be shorter than `online`
  std::uint32_t online = 0;
  std::uint32_t max = 0;
  bool names_complete = false;  // `players` holds everyone online
  std::optional<std::string> server_name;

  bool operator==(const PlayerQueryResult&) const = default;
};

// The reply's JSON text: method, host, port, players (name, score, durationSecs), online, max,
// namesComplete, serverName, in this order; absent values as null.
std::string query_result_json(const PlayerQueryResult& r);

// Whether `r` should replace `best`: a complete list beats an incomplete one, then the higher rank wins;
// on a tie the earlier answer stays.
bool better_answer(const PlayerQueryResult& r, const PlayerQueryResult& best);

// The time limits of the exchanges. Tests shorten them; the program uses the defaults.
struct QueryLimits {
  std::chrono::milliseconds datagram_wait{1500};  // one A2S or Bedrock datagram
  std::chrono::milliseconds query_wait{1800};     // one Minecraft Query datagram
  std::chrono::milliseconds ping_limit{1800};     // the whole server-list ping
  std::chrono::milliseconds deadline{8000};       // a whole query_one or query_auto
  std::chrono::milliseconds grace{1200};          // query_auto: after the first incomplete answer
};

// One method against one address: the address checks, the host-name lookup (an IP address is used as it
// is), the exchange. Ends within `limits.deadline`, lookup included ("Pas de réponse" when it runs out).
Task<Result<PlayerQueryResult>> query_one(QueryTarget target, QueryMethod method, QueryLimits limits = {});

// Every method against the first eight targets, all at once, after every target was checked. Ends at the
// first answer with a complete list, else `limits.grace` after the first answer, else when every query
// failed, and never later than `limits.deadline`; the best answer wins. Queries still running at the end
// are dropped. The grace and the deadline are measured by `clock` (each exchange's own limits by the real
// one).
Task<Result<PlayerQueryResult>> query_auto(std::vector<QueryTarget> targets, std::vector<QueryMethod> methods,
                                           QueryLimits limits = {},
                                           std::shared_ptr<Clock> clock = system_clock());

}  // namespace vorn
