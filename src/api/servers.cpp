/*
 * Builds the panel's server list in two stages. fetch_servers reads every page of the client list
 * with its allocations through fetch_pages and read_server, drops identifiers that cannot go into
 * a path, then runs window on one strand to read each server's live resources. window keeps at
 * most kWindow work coroutines running; each one fills a Slot and cancels that slot's timer, and
 * the reader takes slots strictly in list order, so the output keeps the panel's order. summarise
 * merges a listed server with its resources into a ServerSummary. known_resources turns a finished
 * list back into a map that a later fetch_servers can reuse instead of asking again.
 */
#include "api/servers.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>

#include "api/records.h"
#include "api/request.h"

namespace vorn {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// At most this many resource requests are under way at once: with 20 servers, 8 start first and
// each result taken starts one more.
constexpr std::size_t kWindow = 8;
constexpr std::uint32_t kServerPageSize = 50;

// One server as the list gives it.
struct Listed {
  std::string identifier, name, node;
  std::optional<std::string> description;
  // Left at its defaults when the reply has no limits member.
  Limits limits;
  // Both default to false when the reply omits them; either one being true makes work skip the
  // resources request.
  bool suspended = false, installing = false;
  std::vector<ServerAllocation> allocations;  // the panel's order
};

// Reads an optional boolean member. When none is found, `out` keeps its prior value; a member that
// is present but not a boolean fails the whole record.
Result<void> read_bool(const json& o, const char* key, bool& out) {
  const json* v = reply::member(o, key);
  if (!v) return {};
  if (!v->is_boolean()) return fail(kDecodeError);
  out = v->get<bool>();
  return {};
}

Result<ServerAllocation> read_allocation(const json& a) {
  const json* ip = reply::member(a, "ip");
  const json* port = reply::member(a, "port");
  // Both ip and port are needed, and a port above 65535 is refused, so the narrowing cast below
  // cannot wrap.
  if (!ip || !ip->is_string() || !port || !reply::is_u64(*port) || port->get<std::uint64_t>() > 65535)
    return fail(kDecodeError);
  ServerAllocation out;
  out.host = ip->get<std::string>();
  out.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  // A null or empty alias keeps the IP; a non-empty alias replaces it as the host.
  if (const json* alias = reply::member(a, "ip_alias"); alias && !alias->is_null()) {
    if (!alias->is_string()) return fail(kDecodeError);
    if (!alias->get_ref<const std::string&>().empty()) out.host = alias->get<std::string>();
  }
  if (auto r = read_bool(a, "is_default", out.is_default); !r) return std::move(r).take_error();
  return out;
}

// Only identifier and name are required. Any other member may be missing, but one of the wrong
// type fails this server and, through the page reader, the whole list.
Result<Listed> read_server(const json& a) {
  Listed s;
  const json* id = reply::member(a, "identifier");
  const json* name = reply::member(a, "name");
  if (!id || !id->is_string() || !name || !name->is_string()) return fail(kDecodeError);
  s.identifier = id->get<std::string>();
  s.name = name->get<std::string>();
  if (const json* node = reply::member(a, "node")) {
    if (!node->is_string()) return fail(kDecodeError);
    s.node = node->get<std::string>();
  }
  if (const json* d = reply::member(a, "description"); d && !d->is_null()) {
    if (!d->is_string()) return fail(kDecodeError);
    // An empty description stays nullopt, so a summary never carries an empty one.
    if (!d->get_ref<const std::string&>().empty()) s.description = d->get<std::string>();
  }
  if (const json* l = reply::member(a, "limits")) {
    auto limits = read_limits(*l);
    if (!limits) return std::move(limits).take_error();
    s.limits = *limits;
  }
  if (auto r = read_bool(a, "is_suspended", s.suspended); !r) return std::move(r).take_error();
  if (auto r = read_bool(a, "is_installing", s.installing); !r) return std::move(r).take_error();
  // relationships must be an object when present. allocations inside it may be absent or null,
  // which leaves the list empty.
  if (const json* rel = reply::member(a, "relationships")) {
    if (!rel->is_object()) return fail(kDecodeError);
    const json* allocs = reply::member(*rel, "allocations");
    if (allocs && !allocs->is_null()) {
      // A page of its own; its meta is checked like any page's but allocations are never paged.
      if (!allocs->is_object()) return fail(kDecodeError);
      if (const json* m = reply::member(*allocs, "meta"))
        if (auto r = read_meta(*m); !r) return std::move(r).take_error();
      const json* data = reply::member(*allocs, "data");
      // Unlike meta, data is mandatory once allocations is given.
      if (!data) return fail(kDecodeError);
      auto r = for_each_item(*data, [&](const json& attrs) -> Result<void> {
        auto alloc = read_allocation(attrs);
        if (!alloc) return std::move(alloc).take_error();
        s.allocations.push_back(std::move(*alloc));
        return {};
      });
      if (!r) return std::move(r).take_error();
    }
  }
  return s;
}

// Parses a resources reply, in which attributes must be an object. current_state and each figure
// are optional and stay empty or zero when absent; CPU accepts any number, while memory and disk
// must be unsigned 64-bit integers.
Result<StatsAttrs> read_stats(const json& body) {
  if (!body.is_object()) return fail(kDecodeError);
  const json* a = reply::member(body, "attributes");
  if (!a || !a->is_object()) return fail(kDecodeError);
  StatsAttrs s;
  if (const json* st = reply::member(*a, "current_state")) {
    if (!st->is_string()) return fail(kDecodeError);
    s.current_state = st->get<std::string>();
  }
  if (const json* res = reply::member(*a, "resources")) {
    if (!res->is_object()) return fail(kDecodeError);
    if (const json* cpu = reply::member(*res, "cpu_absolute")) {
      if (!cpu->is_number()) return fail(kDecodeError);
      s.resources.cpu_absolute = cpu->get<double>();
    }
    // The two byte counts share one check through pointers into `s`.
    for (auto [key, out] : {std::pair{"memory_bytes", &s.resources.memory_bytes},
                            std::pair{"disk_bytes", &s.resources.disk_bytes}}) {
      const json* v = reply::member(*res, key);
      if (!v) continue;
      if (!reply::is_u64(*v)) return fail(kDecodeError);
      *out = v->get<std::uint64_t>();
    }
  }
  return s;
}

// Takes `item` by value so that its strings and allocations can be moved into the summary.
ServerSummary summarise(Listed item, const std::optional<StatsAttrs>& stats) {
  ServerSummary s;
  // The address comes from the panel's order: the first default allocation, else the first one.
  if (!item.allocations.empty()) {
    auto it = std::find_if(item.allocations.begin(), item.allocations.end(),
                           [](const ServerAllocation& a) { return a.is_default; });
    const ServerAllocation& a = it == item.allocations.end() ? item.allocations.front() : *it;
    // A colon marks an IPv6 literal, which is bracketed: host ::1 with port 25565 gives
    // [::1]:25565, while a hostname or IPv4 host is used as is.
    bool v6 = a.host.find(':') != std::string::npos;
    s.address = (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
  }
  // Reordering happens only after the address is chosen; stable_partition keeps the panel's order
  // within the defaults and within the rest.
  std::stable_partition(item.allocations.begin(), item.allocations.end(),
                        [](const ServerAllocation& a) { return a.is_default; });
  s.allocations = std::move(item.allocations);
  s.identifier = std::move(item.identifier);
  s.name = std::move(item.name);
  s.node = std::move(item.node);
  s.description = std::move(item.description);
  // Precedence is suspended, then installing, then the state read from resources, and unknown when
  // there is no reading or its state is empty.
  if (item.suspended)
    s.state = "suspended";
  else if (item.installing)
    s.state = "installing";
  else if (stats && !stats->current_state.empty())
    s.state = stats->current_state;
  else
    s.state = "unknown";
  // Without stats the live figures stay zero, while the limits below still come from the list.
  if (stats) {
    s.cpu_absolute = stats->resources.cpu_absolute;
    s.memory_bytes = stats->resources.memory_bytes;
    s.disk_bytes = stats->resources.disk_bytes;
  }
  s.cpu_limit = item.limits.cpu;
  s.memory_limit_mb = item.limits.memory;
  s.disk_limit_mb = item.limits.disk;
  return s;
}

using Strand = asio::strand<asio::any_io_executor>;

// One place of the window: the summary once its work is done, and a timer cancelled to wake the reader.
struct Slot {
  // An expiry at the far future means the timer never fires on its own; only cancel wakes a
  // waiter.
  explicit Slot(const Strand& s) : done(s, asio::steady_timer::time_point::max()) {}
  asio::steady_timer done;
  // Filled once, by work or, when work threw before filling it, by the completion handler; the
  // reader waits until it is set.
  std::optional<ServerSummary> result;
  bool rate_limited = false;  // its resources were refused by the panel's rate limit
};

// Takes the resources from `known` when that map holds the server. Otherwise it asks the panel,
// unless the server is suspended or installing, in which case no request is made. A failed request
// leaves stats empty, and it flags the slot only when the error is exactly the rate-limit message.
asio::awaitable<void> work(ApiClient c, Listed item, std::shared_ptr<Slot> slot,
                           std::shared_ptr<const KnownResources> known) {
  std::optional<StatsAttrs> stats;
  auto it = known ? known->find(item.identifier) : KnownResources::const_iterator{};
  if (known && it != known->end()) {
    stats = it->second;
  } else if (!item.suspended && !item.installing) {
    auto r = co_await fetch_resources(c, item.identifier);
    if (r)
      stats = std::move(*r);
    else
      slot->rate_limited = r.error() == kRateLimited;
  }
  slot->result = summarise(std::move(item), stats);
  // The cancel wakes the reader if it is waiting on this slot; both run on the same strand, so the
  // result is in place when the reader resumes.
  slot->done.cancel();
}

// Runs on one strand: the children and this reader share the slots. Nothing when the panel's rate limit
// refused a server's resources: the list would show figures that were never read.
asio::awaitable<std::optional<std::vector<ServerSummary>>> window(
    ApiClient c, std::vector<Listed> items, Strand strand, std::shared_ptr<const KnownResources> known) {
  std::vector<ServerSummary> out;
  out.reserve(items.size());
  std::deque<std::shared_ptr<Slot>> under_way;
  std::size_t next = 0;
  bool rate_limited = false;
  // start copies the next item into both the child and its completion handler, so the handler can
  // still summarise after the child's copy has been moved from.
  auto start = [&] {
    auto slot = std::make_shared<Slot>(strand);
    Listed item = items[next++];
    asio::co_spawn(strand, work(c, item, slot, known),
                   asio::bind_executor(strand, [slot, item](std::exception_ptr e) mutable {
                     // A child torn down by a failure still delivers a summary, without resources.
                     if (e && !slot->result) {
                       slot->result = summarise(std::move(item), std::nullopt);
                       slot->done.cancel();
                     }
                   }));
    under_way.push_back(std::move(slot));
  };
  while (next < items.size() && under_way.size() < kWindow) start();
  while (!under_way.empty()) {
    auto slot = under_way.front();
    // The result is checked before waiting because a cancel issued before async_wait wakes
    // nothing; the loop waits only while the slot is still empty.
    while (!slot->result) {
      boost::system::error_code ec;
      // redirect_error turns the abort caused by the child's cancel into a plain return instead of
      // an exception.
      co_await slot->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // A slot still empty after waking means this reader was itself cancelled, so it stops with
      // operation_aborted instead of waiting again.
      if (!slot->result &&
          (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Taking the first result frees its place: only now may the next server start.
    out.push_back(std::move(*slot->result));
    // One refused server is enough to fail the whole reading, yet the loop still drains and starts
    // every remaining slot before answering.
    rate_limited = rate_limited || slot->rate_limited;
    under_way.pop_front();
    if (next < items.size()) start();
  }
  if (rate_limited) co_return std::nullopt;
  co_return out;
}

}  // namespace

Task<Result<StatsAttrs>> fetch_resources(const ApiClient& c, std::string identifier) {
  // Identifiers reach here from the panel's list and from stored automations: neither may steer the path.
  Result<void> valid = check_server_identifier(identifier);
  if (!valid) co_return std::move(valid).take_error();
  auto r = co_await send_default(c, get_request(client_url(c, "/servers/" + identifier + "/resources")));
  if (!r) co_return std::move(r).take_error();
  auto body = read_json(*r);
  if (!body) co_return std::move(body).take_error();
  auto stats = read_stats(*body);
  // A malformed body becomes the unreadable message built from the reader's description.
  if (!stats) co_return unreadable(stats.error());
  co_return std::move(*stats);
}

// Keeps only summaries whose state came from a resources reading. unknown also covers a reading
// whose state was empty, so such servers are asked again next time.
KnownResources known_resources(const std::vector<ServerSummary>& servers) {
  KnownResources out;
  for (const ServerSummary& s : servers) {
    if (s.state == "unknown" || s.state == "suspended" || s.state == "installing") continue;
    out.emplace(s.identifier,
                StatsAttrs{s.state, StatsResources{s.cpu_absolute, s.memory_bytes, s.disk_bytes}});
  }
  return out;
}

// The list is requested at client_url with an empty path: page and per_page come first, then
// include=allocations and, when `all` is set, type=admin-all.
Task<Result<std::vector<ServerSummary>>> fetch_servers(ApiClient c, bool all,
                                                       std::shared_ptr<const KnownResources> known) {
  std::vector<Listed> items;
  QueryPairs extra;
  extra.emplace_back("include", "allocations");
  if (all) extra.emplace_back("type", "admin-all");
  auto pages = co_await fetch_pages(c, client_url(c, ""), std::move(extra), kServerPageSize,
                                    [&items](const json& data) -> Result<void> {
                                      return for_each_item(data, [&items](const json& attrs) -> Result<void> {
                                        auto s = read_server(attrs);
                                        if (!s) return std::move(s).take_error();
                                        items.push_back(std::move(*s));
                                        return {};
                                      });
                                    });
  // A failed page drops every item read so far and returns that page's message.
  if (!pages) co_return std::move(pages).take_error();
  // An identifier that could not go into a URL path is left out rather than sent.
  std::erase_if(items, [](const Listed& s) { return !check_server_identifier(s.identifier); });
  // With no servers left, no strand or window is created.
  if (items.empty()) co_return std::vector<ServerSummary>{};
  // The strand is made from the calling executor so that every child and the reader share it, as
  // window requires.
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  auto read = co_await asio::co_spawn(
      strand, window(std::move(c), std::move(items), strand, std::move(known)), asio::use_awaitable);
  // window's empty answer is reported as the rate-limit message.
  if (!read) co_return fail(kRateLimited);
  co_return std::move(*read);
}

}  // namespace vorn
