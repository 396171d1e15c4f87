// The players watch: which servers are asked and how, what an answer or a failure does to a server's
// entry, joins and leaves, the history it feeds, the limit of six jobs at once and the cycle timing.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <map>

#include "monitor/players_history.h"
#include "monitor/players_watch.h"
#include "peers/game_server.h"
#include "store/data_dir.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "util/runtime.h"

using namespace vorn;
using namespace std::chrono_literals;
using test::await_task;

namespace {

// Builds a summary whose name is "Server " plus the identifier; with no allocations it stands for
// a server that has no address of its own, as "bare" does below.
ServerSummary server(std::string id, std::string state, std::vector<ServerAllocation> allocations = {}) {
  ServerSummary s;
  s.identifier = std::move(id);
  s.name = "Server " + s.identifier;
  s.state = std::move(state);
  s.allocations = std::move(allocations);
  return s;
}

const std::vector<ServerAllocation> kTwoPorts = {{"10.0.0.5", 27015, true}, {"10.0.0.5", 27016, false}};

PlayerQueryResult answer(std::vector<std::string> names, std::uint32_t online, bool complete,
                         QueryMethod m = QueryMethod::A2s) {
  PlayerQueryResult r;
  r.method = m;
  r.host = "10.0.0.5";
  r.port = 27015;
  for (auto& n : names) r.players.push_back({n, {}, {}});
  r.online = online;
  r.max = 20;
  r.names_complete = complete;
  return r;
}

// Test fixture around one monitor driven by a manual clock: plan() turns servers into jobs on
// panel "p1", apply() feeds one outcome back, and entry()/has_entry() read the resulting watch
// entry under its mutex.
struct Watch {
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>(1'800'000'000);
  std::shared_ptr<Monitor> monitor = std::make_shared<Monitor>();
  Settings settings;
  std::vector<std::string> hidden;
  WatchCycleKeys keys;

  // The monitor reads time through this clock, so advancing it is what moves retry_at and the
  // stamps given to outcomes.
  Watch() { monitor->clock = clock; }

  std::vector<TrayPanel> panels(std::vector<ServerSummary> servers) {
    return {TrayPanel{"p1", "Panel", std::move(servers), {}}};
  }
  // Keys are reset on every call, so apply() always works with the watched set of the latest plan
  // only; the hidden lambda ignores the panel id and returns the same list for any panel.
  std::vector<WatchJob> plan(std::vector<ServerSummary> servers) {
    keys = {};
    return plan_watch_jobs(
        *monitor, settings, panels(std::move(servers)), [&](const std::string&) { return hidden; },
        clock->mono_now(), keys);
  }
  // Wraps a single outcome and stamps it with the clock's unix time; the returned changes are what
  // a cycle would report for it.
  std::vector<PlayerChange> apply(std::string key, bool cached, Result<PlayerQueryResult> r) {
    std::vector<WatchOutcome> o;
    o.push_back({std::move(key), cached, std::move(r)});
    return apply_watch_outcomes(*monitor, std::move(o), keys, clock->unix_now());
  }
  // Returns a copy, so later applies do not alter an entry already read; at() throws when the key
  // has no entry.
  WatchEntry entry(const std::string& key) {
    std::lock_guard lk(monitor->watch_entries_mu);
    return monitor->watch_entries.at(key);
  }
  bool has_entry(const std::string& key) {
    std::lock_guard lk(monitor->watch_entries_mu);
    return monitor->watch_entries.count(key) > 0;
  }
};

// Counts the cycles by the picture change that ends each of them.
struct CountingEffects : MonitorEffects {
  // Atomic because changed() is called from the watch loop while the test thread polls the count.
  std::atomic<int> changes{0};
  void notify(std::string, std::string) override {}
  void changed() override { ++changes; }
};

}  // namespace

// GCC 12 at -O2 takes the engaged flag of an optional in this table for uninitialized on the way that
// destroys a partly built table (GCC bug 80635, a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(WatchTargets, FromTheSourceAndTheAllocations) {
  ServerSummary s = server("a", "running", kTwoPorts);
  struct Case {
    PlayerSource source;
    std::vector<QueryTarget> targets;
  } cases[] = {
      {{}, {{"10.0.0.5", 27015}, {"10.0.0.5", 27016}}},
      {{PlayerSourceKind::Auto, std::nullopt, 25565}, {{"10.0.0.5", 25565}}},
      {{PlayerSourceKind::A2s, "192.0.2.10", std::nullopt}, {{"192.0.2.10", 27015}, {"192.0.2.10", 27016}}},
      {{PlayerSourceKind::A2s, " \t", std::nullopt}, {{"10.0.0.5", 27015}, {"10.0.0.5", 27016}}},
      {{PlayerSourceKind::A2s, " mc.example.org ", 1}, {{"mc.example.org", 1}}},
  };
  // The default source takes every allocation; a port alone keeps the first allocation's host; a
  // blank host falls back to the allocations; a host and port together give one target, with the
  // host's surrounding spaces trimmed.
  for (const auto& c : cases) EXPECT_EQ(watch_targets(c.source, s), c.targets);
  // Without allocations nothing is asked unless the source itself names a host, and then its port
  // is used as given.
  ServerSummary bare = server("b", "running");
  EXPECT_TRUE(watch_targets({}, bare).empty());
  EXPECT_TRUE(watch_targets({PlayerSourceKind::Auto, std::nullopt, 25565}, bare).empty());
  EXPECT_EQ(watch_targets({PlayerSourceKind::Auto, "h", 25565}, bare),
            (std::vector<QueryTarget>{{"h", 25565}}));
}
#pragma GCC diagnostic pop

TEST(WatchJobs, WhoIsAskedAndHow) {
  Watch w;
  // A console source is never turned into a query job, and a Bedrock source with port 19132 keeps
  // the allocation host.
  w.settings.player_sources["p1/console"] = {PlayerSourceKind::Console, std::nullopt, std::nullopt};
  w.settings.player_sources["p1/bedrock"] = {PlayerSourceKind::Bedrock, std::nullopt, 19132};
  w.hidden = {"hidden"};
  {
    std::lock_guard lk(w.monitor->watch_entries_mu);
    auto& cached = w.monitor->watch_entries["p1/cached"];
    // A cached method makes the next job ask only that method at the cached address.
    cached = WatchEntry{true, 3, 10};
    cached.cached = WatchCache{QueryMethod::Mcquery, "10.0.0.9", 25575};
    cached.names = std::vector<std::string>{"x"};
    // A back-off one second ahead keeps this server out of the plan.
    w.monitor->watch_entries["p1/waiting"].retry_at = w.clock->mono_now() + 1s;
    // Given a "starting" server below, this entry shows what a plan does to an entry of a server
    // that is not running.
    w.monitor->watch_entries["p1/stopped"] = WatchEntry{true, 2, 10};
    w.monitor->watch_entries["p1/stopped"].names = std::vector<std::string>{"a", "b"};
    w.monitor->watch_entries["p1/stopped"].cached = WatchCache{QueryMethod::A2s, "h", 1};
    w.monitor->watch_entries["p1/console"] = WatchEntry{true, 4, 10};
    w.monitor->watch_entries["p1/hidden"] = WatchEntry{true, 1, 1};
    // An entry for panel p9, which is not among the planned panels.
    w.monitor->watch_entries["p9/gone"] = WatchEntry{true, 1, 1};
  }
  auto jobs = w.plan({server("auto", "running", kTwoPorts), server("cached", "running", kTwoPorts),
                      server("waiting", "running", kTwoPorts), server("stopped", "starting", kTwoPorts),
                      server("console", "running", kTwoPorts), server("bare", "running"),
                      server("bedrock", "running", kTwoPorts), server("hidden", "running", kTwoPorts)});
  std::vector<QueryMethod> all(kAllQueryMethods.begin(), kAllQueryMethods.end());
  // Jobs come in the order the servers were given; waiting, stopped, console, bare and hidden get
  // none, and only the cached job carries the cached flag.
  EXPECT_EQ(jobs, (std::vector<WatchJob>{
                      {"p1/auto", false, {{"10.0.0.5", 27015}, {"10.0.0.5", 27016}}, all},
                      {"p1/cached", true, {{"10.0.0.9", 25575}}, {QueryMethod::Mcquery}},
                      {"p1/bedrock", false, {{"10.0.0.5", 19132}}, {QueryMethod::Bedrock}},
                  }));
  // A server that is not running loses its count and names, and keeps its cached method.
  WatchEntry stopped = w.entry("p1/stopped");
  // The count is cleared but the cache stays, so the server is asked with that method once it runs
  // again.
  EXPECT_FALSE(stopped.has_count);
  EXPECT_FALSE(stopped.names);
  EXPECT_TRUE(stopped.cached);
  // Counting through the console leaves the entry alone.
  EXPECT_TRUE(w.entry("p1/console").has_count);
  // Every visible server has an entry; hidden and vanished ones lose theirs.
  EXPECT_TRUE(w.has_entry("p1/bare"));
  EXPECT_FALSE(w.has_entry("p1/hidden"));
  EXPECT_FALSE(w.has_entry("p9/gone"));
  // A hidden server is not in the watched keys either, so outcomes and history for it are not
  // kept.
  EXPECT_FALSE(w.keys.watched.count("p1/hidden"));

  // Once the back-off has passed, the server is searched again.
  w.clock->advance(1s);
  // With the clock now exactly at retry_at the job is planned, so the back-off ends at that
  // instant rather than after it, and the search is a full one since no cache is set.
  jobs = w.plan({server("waiting", "running", kTwoPorts)});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].cached);
}

// Walks one server from a first answer through two cached failures to a failed full search and its
// back-off.
TEST(WatchOutcomes, FailuresBackOffAndDropTheCache) {
  Watch w;
  ServerSummary s = server("a", "running", kTwoPorts);
  w.plan({s});
  // With no earlier count there is nothing to compare, so no change is reported.
  EXPECT_TRUE(
      w.apply("p1/a", false, answer({"Bob", "Alex"}, 2, true)).empty());  // the first answer is a baseline
  WatchEntry e = w.entry("p1/a");
  EXPECT_TRUE(e.has_count);
  // Names are kept sorted: Bob and Alex are stored as Alex, Bob.
  EXPECT_EQ(e.names, (std::vector<std::string>{"Alex", "Bob"}));
  EXPECT_EQ(e.cached, (WatchCache{QueryMethod::A2s, "10.0.0.5", 27015}));

  // One failure of the cached method keeps the count in view; the second clears it, with no back-off.
  w.apply("p1/a", true, fail("Pas de réponse"));
  // After one failure the entry still shows the old count and names, and the failure is counted.
  e = w.entry("p1/a");
  EXPECT_TRUE(e.has_count);
  EXPECT_EQ(e.failures, 1u);
  EXPECT_TRUE(e.names);
  w.apply("p1/a", true, fail("Pas de réponse"));
  e = w.entry("p1/a");
  // After the second failure everything learned is dropped and the counter starts again at zero.
  EXPECT_FALSE(e.has_count);
  EXPECT_FALSE(e.cached);
  EXPECT_FALSE(e.names);
  EXPECT_FALSE(e.retry_at);
  EXPECT_EQ(e.failures, 0u);
  // The next plan is an uncached search over the allocations.
  auto jobs = w.plan({s});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].cached);

  // A failed search waits 1,800 seconds, whatever changes meanwhile.
  w.apply("p1/a", false, fail("Aucun protocole de requête n'a répondu"));
  // The back-off is counted from the monotonic clock at the time the outcome is applied.
  EXPECT_EQ(w.entry("p1/a").retry_at, w.clock->mono_now() + 1800s);
  // A new source during the back-off does not shorten it.
  w.settings.player_sources["p1/a"] = {PlayerSourceKind::Mcslp, std::nullopt, 25565};
  w.clock->advance(1799s);
  EXPECT_TRUE(w.plan({s}).empty());
  // Neither does a stop in between: retry_at survives the plan of an offline server.
  w.plan({server("a", "offline", kTwoPorts)});
  EXPECT_TRUE(w.plan({s}).empty());
  w.clock->advance(1s);
  // Once the 1,800 seconds are over, the job uses the new source's method alone.
  jobs = w.plan({s});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].methods, (std::vector<QueryMethod>{QueryMethod::Mcslp}));
}

TEST(WatchOutcomes, JoinsAndLeaves) {
  Watch w;
  w.plan({server("a", "running", kTwoPorts)});
  w.apply("p1/a", false, answer({"Bob", "Alex"}, 2, true));
  auto changes = w.apply("p1/a", true, answer({"Chris", "Bob"}, 2, true));
  // Fields are key, joined, left, joined count, left count and online: Bob and Alex becoming Chris
  // and Bob gives Chris joined and Alex left, one each, two online.
  EXPECT_EQ(changes, (std::vector<PlayerChange>{{"p1/a", {"Chris"}, {"Alex"}, 1, 1, 2}}));

  // Without complete names on both sides only the counts speak.
  changes = w.apply("p1/a", true, answer({"Bob"}, 5, false));
  // Online goes from 2 to 5, so three joined and none left; the incomplete names replace nothing
  // and the stored names are cleared.
  EXPECT_EQ(changes, (std::vector<PlayerChange>{{"p1/a", {}, {}, 3, 0, 5}}));
  EXPECT_FALSE(w.entry("p1/a").names);
  // From 5 to 3 online: two left.
  changes = w.apply("p1/a", true, answer({}, 3, false));
  EXPECT_EQ(changes, (std::vector<PlayerChange>{{"p1/a", {}, {}, 0, 2, 3}}));
  // An unchanged count with incomplete names reports nothing.
  EXPECT_TRUE(w.apply("p1/a", true, answer({}, 3, false)).empty());

  // After a stop the first answer is a new baseline.
  w.plan({server("a", "offline", kTwoPorts)});
  w.plan({server("a", "running", kTwoPorts)});
  EXPECT_TRUE(w.apply("p1/a", true, answer({"Zoe"}, 1, true)).empty());
  // Names are compared byte for byte; duplicates stay.
  changes = w.apply("p1/a", true, answer({"zoe", "Zoe", "Zoe"}, 3, true));
  // Going from {Zoe} to {zoe, Zoe, Zoe}, only "zoe" is a join, counted once; the second "Zoe" adds
  // no join although online goes from 1 to 3.
  EXPECT_EQ(changes, (std::vector<PlayerChange>{{"p1/a", {"zoe"}, {}, 1, 0, 3}}));
  // Sorted byte for byte, so "Zoe" (0x5A) comes before "zoe" (0x7A).
  EXPECT_EQ(w.entry("p1/a").names, (std::vector<std::string>{"Zoe", "Zoe", "zoe"}));
}

TEST(WatchOutcomes, ChangesAsTheJoinAndLeaveRulesTakeThem) {
  std::vector<PlayerChange> changes = {
      {"p1/a", {"Amy"}, {"Zed"}, 1, 1, 4},
      {"p2/x/y", {}, {}, 3, 0, 3},  // only the first "/" splits
      {"nokey", {}, {}, 1, 0, 1},   // names no server
      {"/b", {}, {}, 0, 2, 0},
  };
  // Keys are split at the first "/" into panel and identifier; a key without "/" is dropped, and a
  // leading "/" gives an empty panel id.
  auto deltas = server_player_deltas(changes);
  ASSERT_EQ(deltas.size(), 3u);
  struct Want {
    const char* panel;
    const char* identifier;
    std::vector<std::string> joined, left;
    std::uint32_t joined_count, left_count, online;
  } want[] = {
      {"p1", "a", {"Amy"}, {"Zed"}, 1, 1, 4},
      {"p2", "x/y", {}, {}, 3, 0, 3},
      {"", "b", {}, {}, 0, 2, 0},
  };
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(deltas[i].panel_id, want[i].panel);
    EXPECT_EQ(deltas[i].identifier, want[i].identifier);
    EXPECT_EQ(deltas[i].change.joined, want[i].joined);
    EXPECT_EQ(deltas[i].change.left, want[i].left);
    EXPECT_EQ(deltas[i].change.joined_count, want[i].joined_count);
    EXPECT_EQ(deltas[i].change.left_count, want[i].left_count);
    EXPECT_EQ(deltas[i].change.online, want[i].online);
  }
}

TEST(WatchOutcomes, SuccessesFeedTheHistoryAndPruningDropsHiddenServersButSparesUnseenPanels) {
  Watch w;
  {
    std::lock_guard lk(w.monitor->players_history_mu);
    // Seeds one hour bucket for a server absent from p1's list, a hidden one, and one on a panel
    // that has no snapshot in this plan.
    for (const char* k : {"p1/gone", "p1/hidden", "p2/x"})
      w.monitor->players_history.buckets[k] = {{3600, 1, 1, 1, 1}};
  }
  w.hidden = {"hidden"};
  w.plan({server("a", "running", kTwoPorts), server("hidden", "running", kTwoPorts)});
  // The first success records a sample with 4 online; the failure after it adds no sample.
  w.apply("p1/a", false, answer({}, 4, false));
  w.apply("p1/a", true, fail("x"));
  std::lock_guard lk(w.monitor->players_history_mu);
  auto& buckets = w.monitor->players_history.buckets;
  ASSERT_EQ(buckets.count("p1/a"), 1u);
  EXPECT_EQ(buckets["p1/a"].back().samples, 1u);  // only the success
  EXPECT_EQ(buckets["p1/a"].back().peak, 4u);
  // p1 was planned with its server list, so a key missing from that list loses its history.
  EXPECT_EQ(buckets.count("p1/gone"), 0u);
  EXPECT_EQ(buckets.count("p1/hidden"), 0u);  // hidden: no longer watched, its history goes
  EXPECT_EQ(buckets.count("p2/x"), 1u);       // its panel has no server list yet
}

TEST(WatchJobs, AtMostSixAtOnceInTheOrderTheyEnd) {
  std::vector<WatchJob> jobs;
  // Each job's query ends when the test closes its gate.
  using Gate = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Each gate has no room, so async_receive waits until close() ends it with an error, which the
  // query ignores.
  std::map<std::string, std::shared_ptr<Gate>> gates;
  for (int i = 0; i < 7; ++i) {
    // The first five jobs are cached, so the outcomes must carry each job's own flag back.
    jobs.push_back({"p1/" + std::to_string(i), i < 5, {{"h", 1}}, {QueryMethod::A2s}});
    gates[jobs.back().key] = std::make_shared<Gate>(runtime(), 0);
  }
  std::atomic<int> running{0}, started{0}, most{0};
  // Counts starts, running queries and the most ever running together while each waits on its own
  // gate.
  WatchQuery query = [&](WatchJob job) -> Task<Result<PlayerQueryResult>> {
    ++started;
    int now = ++running;
    int seen = most.load();
    // Raises the recorded maximum only if this count is higher, retrying when another query
    // changed it in between.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    (void)co_await gates.at(job.key)->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    --running;
    // One failing job shows that a failure still yields an outcome in its place.
    if (job.key == "p1/3") co_return fail("Pas de réponse");
    co_return answer({}, 1, false);
  };
  auto run = test::start_task(run_watch_jobs(jobs, query));
  ASSERT_TRUE(test::settle());
  // Six queries run at once; the seventh waits for a free slot.
  EXPECT_EQ(started.load(), 6);
  // The first job is the slowest: every other one ends before it.
  for (int i = 1; i < 7; ++i) {
    // Ending job i frees a slot, so on the first round job 6 starts; settling before the next
    // close fixes the order in which they end.
    gates.at("p1/" + std::to_string(i))->close();
    ASSERT_TRUE(test::settle());
  }
  gates.at("p1/0")->close();
  ASSERT_EQ(run.wait_for(test::kPatience), std::future_status::ready);
  auto outcomes = run.get();
  ASSERT_EQ(outcomes.size(), 7u);
  EXPECT_EQ(most.load(), 6);
  // Outcomes are listed as the queries end, so the first job, ended last, is last.
  EXPECT_EQ(outcomes.back().key, "p1/0");
  for (const auto& o : outcomes) {
    // "p1/0" to "p1/4" compare below "p1/5", matching the five cached jobs.
    EXPECT_EQ(o.cached, o.key < "p1/5");
    EXPECT_EQ(o.answer.ok(), o.key != "p1/3");
  }
  // With no jobs the run returns at once with no outcomes.
  EXPECT_TRUE(await_task(run_watch_jobs({}, query)).empty());
}

TEST(WatchLoop, TimingHooksAndRealQueries) {
  test::TempDir dir;
  // The layout file that hides "h" and the saved history are read from and written to this
  // temporary directory.
  set_data_dir_override(dir.path);
  test::GameScript script;
  script.mcquery = 0ms;
  script.online = 2;
  script.players = {"Amy", "Zed"};
  test::GameServer game(script);

  Watch w;
  w.monitor->players_history.path = dir.path / "player-history.json";
  {
    std::lock_guard lk(w.monitor->snapshots_mu);
    // Server "a" points at the fake game server; "h" has a valid allocation but is hidden through
    // the layout.
    w.monitor->snapshots["p1"] = PanelSnapshot{
        "Panel",
        {server("a", "running", {{"127.0.0.1", game.port(), true}}), server("h", "running", kTwoPorts)},
        {}};
  }
  std::ofstream(dir.path / "layout-p1.json") << R"({"folders":[],"hidden":["h"]})";

  std::mutex mu;
  std::vector<std::vector<PlayerChange>> told;
  auto effects = std::make_shared<CountingEffects>();
  // Each cycle ends with changed(), so the effects' counter doubles as the cycle count.
  w.monitor->effects = effects;
  std::atomic<int>& cycles = effects->changes;
  PlayersWatchHooks hooks;
  // Only cycles that bring changes call this hook, stamped with the clock's unix time.
  hooks.players_changed = [&](const std::vector<PlayerChange>& c, std::uint64_t at) {
    std::lock_guard lk(mu);
    told.push_back(c);
    EXPECT_EQ(at, w.clock->unix_now());
  };
  start_players_watch(w.monitor, hooks);

  auto wait_cycles = [&](int n) {
    test::wait_until([&] { return cycles >= n; });
    return cycles.load();
  };
  // The loop has registered its first sleep; the first cycle runs 8 seconds after the start, so
  // 7,999 ms is one short.
  ASSERT_TRUE(w.clock->wait_for_sleepers(1));
  w.clock->advance(7999ms);
  ASSERT_TRUE(test::settle());
  EXPECT_EQ(cycles, 0);
  w.clock->advance(1ms);
  ASSERT_EQ(wait_cycles(1), 1);
  EXPECT_TRUE(w.has_entry("p1/a"));
  EXPECT_FALSE(w.has_entry("p1/h"));
  // The real Mcquery exchange reports 2 online and is cached for later cycles.
  EXPECT_EQ(w.entry("p1/a").online, 2u);
  EXPECT_EQ(w.entry("p1/a").cached->method, QueryMethod::Mcquery);

  // The next cycle starts 60 seconds after the end of this one.
  ASSERT_TRUE(w.clock->wait_for_sleepers(1));
  // Zed leaves and Bea joins before the second cycle asks again.
  script.players = {"Amy", "Bea"};
  game.set(script);
  // One second short of the 60 seconds between cycles, so no cycle yet.
  w.clock->advance(59s);
  ASSERT_TRUE(test::settle());
  EXPECT_EQ(cycles, 1);
  w.clock->advance(1s);
  ASSERT_EQ(wait_cycles(2), 2);
  {
    std::lock_guard lk(mu);
    // The first cycle only set a baseline, so the hook has been called once, for the second.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (std::vector<PlayerChange>{{"p1/a", {"Bea"}, {"Zed"}, 1, 1, 2}}));
  }
  // The history was saved at the first cycle that changed it.
  EXPECT_TRUE(std::filesystem::exists(dir.path / "player-history.json"));

  // Drop the loop only once it sleeps again: a sleep registered after the drop would keep the loop's frame
  // and the monitor alive through the clock.
  ASSERT_TRUE(w.clock->wait_for_sleepers(1));
  // Ends the pending sleep so the loop's frame and the monitor are released; the data directory is
  // then reset for later tests.
  w.clock->cancel_sleepers();
  set_data_dir_override(std::nullopt);
}
