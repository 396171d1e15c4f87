/*
 * Tells how many players a game server has, either through one chosen protocol exchange or by
 * running several and keeping the best answer. query_one and query_auto check their targets, then
 * run on a new strand. There each query resolves the host, runs its exchange under the deadline
 * and stamps the answer with method, host and port. query_auto gathers finished results on that
 * strand and stops at the first complete name list, at the end of the grace period after any
 * answer, or at the deadline. Answers rank first by completeness, then by a fixed method rank.
 */
#include "players/query.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netdb.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <deque>
#include <memory>

#include "players/exchange.h"
#include "store/settings.h"
#include "util/runtime.h"

namespace vorn {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::string_view query_method_name(QueryMethod m) {
  switch (m) {
    case QueryMethod::A2s:
      return "a2s";
    case QueryMethod::Mcquery:
      return "mcquery";
    case QueryMethod::Mcslp:
      return "mcslp";
    case QueryMethod::Bedrock:
      return "bedrock";
  }
  // Reached only for a value outside the four enumerators, which is named like the first method.
  return "a2s";
}

std::optional<QueryMethod> query_method_from_name(std::string_view name) {
  for (QueryMethod m : kAllQueryMethods)
    if (query_method_name(m) == name) return m;
  return std::nullopt;
}

// Breaks ties between equally complete answers: Mcquery (4) beats A2s (3), then Mcslp (2), then
// Bedrock (1).
int query_method_rank(QueryMethod m) {
  switch (m) {
    case QueryMethod::A2s:
      return 3;
    case QueryMethod::Mcquery:
      return 4;
    case QueryMethod::Mcslp:
      return 2;
    case QueryMethod::Bedrock:
      return 1;
  }
  return 0;
}

std::string query_result_json(const PlayerQueryResult& r) {
  nlohmann::ordered_json players = nlohmann::ordered_json::array();
  for (const QueryPlayer& p : r.players) {
    nlohmann::ordered_json o;
    o["name"] = p.name;
    // A missing score or duration is written as JSON null rather than left out, so every player
    // object has all three keys.
    o["score"] = p.score ? nlohmann::ordered_json(*p.score) : nlohmann::ordered_json();
    o["durationSecs"] = p.duration_secs ? nlohmann::ordered_json(*p.duration_secs) : nlohmann::ordered_json();
    players.push_back(std::move(o));
  }
  nlohmann::ordered_json o;
  o["method"] = query_method_name(r.method);
  o["host"] = r.host;
  o["port"] = r.port;
  o["players"] = std::move(players);
  o["online"] = r.online;
  o["max"] = r.max;
  o["namesComplete"] = r.names_complete;
  o["serverName"] = r.server_name ? nlohmann::ordered_json(*r.server_name) : nlohmann::ordered_json();
  // Texts from game servers were made valid UTF-8 when they were read.
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool better_answer(const PlayerQueryResult& r, const PlayerQueryResult& best) {
  // A complete answer beats an incomplete one whatever its method. Between equals the higher rank
  // wins, and because the comparison is strict, a tie keeps best.
  if (r.names_complete != best.names_complete) return r.names_complete;
  return query_method_rank(r.method) > query_method_rank(best.method);
}

namespace {

Result<void> check_target(const QueryTarget& t) {
  if (auto r = check_server_address(t.host); !r) return r;
  if (t.port == 0) return fail("Port invalide");
  return {};
}

// The operating system's resolver, on the pool for blocking work.
Result<asio::ip::address> lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // AF_UNSPEC asks for both IPv4 and IPv6 entries. Only the address is taken from the entries,
  // never their socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) return fail("Résolution de " + host + " impossible : " + ::gai_strerror(rc));
  // The list is freed when owned leaves scope, on every return below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
  for (addrinfo* a = list; a; a = a->ai_next) {
    // Only the first address is ever used.
    if (a->ai_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &in->sin_addr, 4);
      return asio::ip::address(asio::ip::address_v4(b));
    }
    if (a->ai_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &in6->sin6_addr, 16);
      // An IPv6 result keeps its scope id as well as its 16 bytes.
      return asio::ip::address(asio::ip::address_v6(b, in6->sin6_scope_id));
    }
  }
  return fail("Aucune adresse pour " + host);
}

using LookupChannel = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                  std::optional<Result<asio::ip::address>>)>;

// An address as it is, or the lookup's answer. A caller that stops waiting leaves the lookup to end on
// the pool; its answer is then dropped.
Task<Result<asio::ip::address>> resolve(std::string host, std::uint16_t port) {
  boost::system::error_code ec;
  // A literal IPv4 or IPv6 address skips the lookup.
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) co_return ip;
  // Shared ownership keeps the channel alive for the posted job after this coroutine has ended.
  // Its capacity of one lets the job's try_send place the answer without a receiver waiting.
  auto channel = std::make_shared<LookupChannel>(co_await asio::this_coro::executor, 1);
  asio::post(blocking_pool(), [channel, host, port] {
    channel->try_send(boost::system::error_code{},
                      std::optional<Result<asio::ip::address>>(lookup(host, port)));
  });
  auto [rec, answer] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  // A channel error, such as a cancelled receive, and an empty optional both count as no answer.
  if (rec || !answer) co_return fail("Pas de réponse");
  co_return std::move(*answer);
}

Task<Result<PlayerQueryResult>> exchange(QueryTarget target, QueryMethod method, QueryLimits limits) {
  auto ip = co_await resolve(target.host, target.port);
  if (!ip) co_return std::move(ip).take_error();
  // Starts as a failure so that r has a value before the switch, and each of the four cases
  // assigns it.
  Result<PlayerQueryResult> r = fail("");
  switch (method) {
    case QueryMethod::A2s:
      r = co_await a2s_query(asio::ip::udp::endpoint(*ip, target.port), limits);
      break;
    case QueryMethod::Mcquery:
      r = co_await mc_query(asio::ip::udp::endpoint(*ip, target.port), limits);
      break;
    case QueryMethod::Mcslp:
      r = co_await mc_ping(asio::ip::tcp::endpoint(*ip, target.port), target.host, limits);
      break;
    case QueryMethod::Bedrock:
      r = co_await bedrock_ping(asio::ip::udp::endpoint(*ip, target.port), limits);
      break;
  }
  // The exchanges leave method, host and port unset, so they are filled in here, only on success.
  // The host is stored as given, not as the resolved address.
  if (r) {
    r->method = method;
    r->host = target.host;
    r->port = target.port;
  }
  co_return r;
}

// query_one on the strand its caller runs on. Every query of one call shares one strand and none starts
// another: cancelling across two strands is not safe in this Asio.
Task<Result<PlayerQueryResult>> one_here(QueryTarget target, QueryMethod method, QueryLimits limits) {
  if (auto ok = check_target(target); !ok) co_return std::move(ok).take_error();
  // limits.deadline bounds resolution and exchange together, because within races the whole
  // exchange coroutine.
  co_return co_await within(exchange(std::move(target), method, limits), limits.deadline);
}

Task<std::optional<Result<PlayerQueryResult>>> one_on_strand(QueryTarget target, QueryMethod method,
                                                             QueryLimits limits) {
  co_return co_await one_here(std::move(target), method, limits);
}

// The running queries of one query_auto call. Everything here lives on one strand.
struct AutoRun {
  explicit AutoRun(asio::any_io_executor ex) : wake(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;  // never expires: cancelled to wake the caller when a query ends
  std::deque<Result<PlayerQueryResult>> finished;
  std::size_t running = 0;
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  std::vector<bool> ended;

  // Terminal cancellation goes only to queries whose completion handler has not run yet. The
  // signals and ended vectors share indexes.
  void drop_all() {
    for (std::size_t i = 0; i < signals.size(); ++i)
      if (!ended[i]) signals[i]->emit(asio::cancellation_type::terminal);
  }
};

Task<void> run_one(std::shared_ptr<AutoRun> run, QueryTarget target, QueryMethod method, QueryLimits limits) {
  auto r = co_await one_here(std::move(target), method, limits);
  // Failed results are queued too, and the caller's loop skips them.
  run->finished.push_back(std::move(r));
}

Task<std::optional<Result<PlayerQueryResult>>> auto_on_strand(std::vector<QueryTarget> targets,
                                                              std::vector<QueryMethod> methods,
                                                              QueryLimits limits,
                                                              std::shared_ptr<Clock> clock) {
  auto ex = co_await asio::this_coro::executor;
  MonoTime start = clock->mono_now();
  auto run = std::make_shared<AutoRun>(ex);
  // However this call ends (an answer, the deadline, its caller giving up), nothing it started runs on.
  struct Dropper {
    AutoRun& run;
    ~Dropper() { run.drop_all(); }
  } dropper{*run};

  // At most eight targets are queried, each with every method, so 2 targets and 3 methods start 6
  // queries.
  std::size_t asked = std::min<std::size_t>(targets.size(), 8);
  for (std::size_t t = 0; t < asked; ++t) {
    for (QueryMethod m : methods) {
      std::size_t i = run->signals.size();
      auto& signal = run->signals.emplace_back(std::make_unique<asio::cancellation_signal>());
      run->ended.push_back(false);
      ++run->running;
      // Each query gets its own cancellation signal through its slot. Its completion handler marks
      // the query ended, lowers the running count and cancels wake, so the waiting loop looks at
      // finished again.
      asio::co_spawn(ex, run_one(run, targets[t], m, limits),
                     asio::bind_cancellation_slot(signal->slot(), [run, i](std::exception_ptr) {
                       run->ended[i] = true;
                       --run->running;
                       run->wake.cancel();
                     }));
    }
  }

  MonoTime deadline = start + limits.deadline;
  std::optional<MonoTime> grace_end;
  std::optional<PlayerQueryResult> best;
  for (;;) {
    while (!run->finished.empty()) {
      Result<PlayerQueryResult> r = std::move(run->finished.front());
      run->finished.pop_front();
      if (!r) continue;  // a failed method says nothing about the others
      bool complete = r->names_complete;
      if (!best || better_answer(*r, *best)) best = std::move(*r);
      // complete is read before r may be moved into best, because r is left moved-from afterwards.
      // A complete answer ends the call at once.
      if (complete) co_return std::optional<Result<PlayerQueryResult>>(std::move(*best));
      // The grace period starts with the first usable answer and later answers do not extend it.
      // With a 500 ms grace, an incomplete answer at 1.2 s stops the wait at 1.7 s, unless the
      // deadline comes first.
      if (!grace_end) grace_end = clock->mono_now() + limits.grace;
    }
    // With no query running and none queued, nothing more can arrive.
    if (run->running == 0) break;
    MonoTime wake_at = grace_end && *grace_end < deadline ? *grace_end : deadline;
    if (clock->mono_now() >= wake_at) break;
    // Sleeps until the grace end or the deadline, or until a completion handler cancels wake.
    // Either way the loop then drains finished again.
    co_await (clock->sleep_until(wake_at) || run->wake.async_wait(asio::as_tuple(asio::use_awaitable)));
    // A cancelled caller stops waiting, but best, if any, is still returned, and Dropper cancels
    // the queries still running.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
  }
  if (best) co_return std::optional<Result<PlayerQueryResult>>(std::move(*best));
  co_return std::optional<Result<PlayerQueryResult>>(fail("Aucun protocole de requête n'a répondu"));
}

}  // namespace

Task<Result<PlayerQueryResult>> query_one(QueryTarget target, QueryMethod method, QueryLimits limits) {
  if (auto ok = check_target(target); !ok) co_return std::move(ok).take_error();
  // The racing of an exchange against its time limits must not run on several threads at once.
  // Nothing cancels this call from outside; its own parts are cancelled only from within the strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The strand coroutine's value comes back here, and an empty optional is reported as no answer.
  auto r =
      co_await asio::co_spawn(strand, one_on_strand(std::move(target), method, limits), asio::use_awaitable);
  if (!r) co_return fail("Pas de réponse");
  co_return std::move(*r);
}

Task<Result<PlayerQueryResult>> query_auto(std::vector<QueryTarget> targets, std::vector<QueryMethod> methods,
                                           QueryLimits limits, std::shared_ptr<Clock> clock) {
  // Every target is checked before anything starts, so one invalid target fails the whole call.
  if (targets.empty()) co_return fail("Aucune adresse à interroger");
  for (const QueryTarget& t : targets)
    if (auto ok = check_target(t); !ok) co_return std::move(ok).take_error();
  // The queries and the choice share one strand, so that the bookkeeping needs no lock.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto r = co_await asio::co_spawn(
      strand, auto_on_strand(std::move(targets), std::move(methods), limits, std::move(clock)),
      asio::use_awaitable);
  if (!r) co_return fail("Aucun protocole de requête n'a répondu");
  co_return std::move(*r);
}

}  // namespace vorn
