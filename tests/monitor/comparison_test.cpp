/*
 * Table tests for compare_states, which compares each new server list of a panel with the last one
 * kept in a Transitions record keyed "panel/identifier" and returns Stopped or Started notices.
 * run_steps replays one timeline on a manual clock, mixing panel readings with
 * note_intended_action calls, and tallies the notices and whether "p1/a" ends up suspected or
 * flagged. The cases pin down the timing rules. An offline reading only makes a server suspect,
 * and a stop is confirmed once it is still offline 8 s later. A noted action silences the stop for
 * 300 s. Keys of panels whose ids share a prefix stay apart.
 */
#include <gtest/gtest.h>

#include "monitor/comparison.h"
#include "monitor/events.h"
#include "support/manual_clock.h"

using namespace vorn;
using namespace std::chrono_literals;

namespace {

// run_steps checks that each notice carries this "Server " + id name.
ServerSummary server(std::string id, std::string state) {
  ServerSummary s;
  s.identifier = id;
  s.name = "Server " + id;
  s.state = std::move(state);
  return s;
}

// One pass of a table case: `secs` after the start, either the state the panel reports for "a" (an empty
// state means "a" is missing from the list) or a power action asked for through the program.
struct Step {
  int secs;
  std::string state;
  // A step with note set ignores state and only records a requested stop for "a".
  bool note = false;
};

// The notice counts of one timeline, and whether "p1/a" is in the flagged or suspect set at its
// end.
struct Outcome {
  int stops = 0;
  int starts = 0;
  bool flagged = false;
  bool suspected = false;
};

Outcome run_steps(const std::vector<Step>& steps) {
  auto clock = std::make_shared<test::ManualClock>();
  Monitor m;
  m.clock = clock;
  MonoTime start = clock->mono_now();
  Outcome out;
  for (const Step& st : steps) {
    MonoTime at = start + std::chrono::seconds(st.secs);
    // The clock moves by the gap to the step's time; the tables list steps in rising secs, so the
    // gap is never negative.
    clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(at - clock->mono_now()));
    if (st.note) {
      note_intended_action(m, "p1", "a", "stop");
      continue;
    }
    std::vector<ServerSummary> list;
    // An empty state gives an empty list, as if the panel no longer reported "a".
    if (!st.state.empty()) list.push_back(server("a", st.state));
    for (auto& n : compare_states(m.transitions, "p1", list, clock->mono_now())) {
      EXPECT_EQ(n.identifier, "a");
      EXPECT_EQ(n.name, "Server a");
      (n.kind == TransitionNotice::Kind::Stopped ? out.stops : out.starts)++;
    }
  }
  out.flagged = m.transitions.flagged.count("p1/a") > 0;
  out.suspected = m.transitions.suspect.count("p1/a") > 0;
  return out;
}

// Worked timing, from the cases: offline seen at 30 s makes "a" suspect; at 38 s (8 s later) the
// stop is confirmed and flagged, while at 37 s it is still only suspected. A note at 1 s still
// counts at 300 s (299 s old), but at 301 s it has expired, so that offline reading is suspected
// and confirmed at 310 s. A server that vanishes at 35 s is seen anew at 40 s, so its offline
// state is a first sighting and nothing is reported.
TEST(Comparison, StopsAndStartsFollowTheStateTable) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Outcome want;
  } cases[] = {
      {"first pass sees offline: no stop", {{0, "offline"}, {30, "offline"}}, {}},
      {"first pass sees running: no start", {{0, "running"}}, {}},
      {"confirmed after 8 s", {{0, "running"}, {30, "offline"}, {38, "offline"}}, {1, 0, true, false}},
      {"not yet after 7 s", {{0, "running"}, {30, "offline"}, {37, "offline"}}, {0, 0, false, true}},
      {"confirmed once only",
       {{0, "running"}, {30, "offline"}, {40, "offline"}, {50, "offline"}},
       {1, 0, true}},
      {"back to running clears the suspicion", {{0, "running"}, {30, "offline"}, {40, "running"}}, {}},
      {"stopping is never unexpected",
       {{0, "running"}, {30, "stopping"}, {40, "offline"}, {60, "offline"}},
       {}},
      {"starting then offline is not a stop",
       {{0, "running"}, {30, "starting"}, {40, "offline"}, {60, "offline"}},
       {}},
      {"unknown neither confirms nor clears",
       {{0, "running"}, {30, "offline"}, {35, "unknown"}, {50, "unknown"}},
       {0, 0, false, true}},
      {"unknown between offline passes",
       {{0, "running"}, {30, "offline"}, {35, "unknown"}, {38, "offline"}},
       {1, 0, true}},
      {"unknown keeps the flag",
       {{0, "running"}, {30, "offline"}, {40, "offline"}, {50, "unknown"}},
       {1, 0, true}},
      {"unknown first, then offline", {{0, "unknown"}, {10, "offline"}, {20, "offline"}}, {}},
      {"started from outside", {{0, "offline"}, {30, "running"}}, {0, 1}},
      {"stop then start again",
       {{0, "running"}, {30, "offline"}, {40, "offline"}, {70, "running"}},
       {1, 1, false}},
      {"requested stop is not suspected",
       {{0, "running"}, {10, "", true}, {30, "offline"}, {60, "offline"}},
       {}},
      {"requested start is not announced", {{0, "offline"}, {10, "", true}, {30, "running"}}, {}},
      {"requested start still clears the flag",
       {{0, "running"}, {30, "offline"}, {40, "offline"}, {50, "", true}, {60, "running"}},
       {1, 0, false}},
      {"a note clears a suspicion", {{0, "running"}, {30, "offline"}, {31, "", true}, {40, "offline"}}, {}},
      {"request counts 299 s", {{0, "running"}, {1, "", true}, {300, "offline"}, {330, "offline"}}, {}},
      {"request expires after 300 s",
       {{0, "running"}, {1, "", true}, {301, "offline"}, {310, "offline"}},
       {1, 0, true}},
      {"vanished server starts unseen",
       {{0, "running"}, {30, "offline"}, {35, ""}, {40, "offline"}, {60, "offline"}},
       {}},
  };
  for (const Case& c : cases) {
    Outcome got = run_steps(c.steps);
    EXPECT_EQ(got.stops, c.want.stops) << c.name;
    EXPECT_EQ(got.starts, c.want.starts) << c.name;
    EXPECT_EQ(got.flagged, c.want.flagged) << c.name;
    EXPECT_EQ(got.suspected, c.want.suspected) << c.name;
  }
}

// "p1/" is a prefix of nothing under "p10", but a plain "p1" prefix would match "p10/a"; this
// checks that dropping or flagging p1's servers leaves p10's alone.
TEST(Comparison, PanelsWhoseIdsArePrefixesDoNotCollide) {
  Transitions t;
  MonoTime now = MonoTime{} + 1000h;
  compare_states(t, "p10", {server("a", "running")}, now);
  t.flagged.insert("p10/b");
  compare_states(t, "p1", {server("a", "running")}, now);
  // p1 no longer lists "a": only p1/a goes.
  compare_states(t, "p1", {}, now + 30s);
  EXPECT_EQ(t.last_state.count("p1/a"), 0u);
  EXPECT_EQ(t.last_state.at("p10/a"), "running");
  EXPECT_EQ(t.flagged.count("p10/b"), 1u);
  // A stop of p1/a is not a stop of p10/a.
  compare_states(t, "p1", {server("a", "running")}, now + 40s);
  compare_states(t, "p1", {server("a", "offline")}, now + 50s);
  auto n = compare_states(t, "p1", {server("a", "offline")}, now + 60s);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(t.flagged.count("p1/a"));
  EXPECT_EQ(t.last_state.at("p10/a"), "running");
}

// A reading dated 20 s before the suspicion was set confirms nothing and keeps the suspicion, and
// a pending action dated in the future does not expire.
TEST(Comparison, ClockEarlierThanTheSuspicionKeepsIt) {
  Transitions t;
  MonoTime now = MonoTime{} + 1000h;
  compare_states(t, "p", {server("a", "running")}, now);
  compare_states(t, "p", {server("a", "offline")}, now);
  t.pending_actions["p/z"] = now + 100s;  // dated after the next reading: stays
  auto n = compare_states(t, "p", {server("a", "offline")}, now - 20s);
  EXPECT_TRUE(n.empty());
  EXPECT_TRUE(t.suspect.count("p/a"));
  EXPECT_TRUE(t.pending_actions.count("p/z"));
}

TEST(Comparison, RequestedActionsOfOtherPanelsExpireToo) {
  Transitions t;
  MonoTime now = MonoTime{} + 1000h;
  t.pending_actions["other/x"] = now;
  t.pending_actions["other/y"] = now + 1s;
  // At now + 300 s the pending action dated now is 300 s old and goes, while the one dated 1 s
  // later (299 s old) stays, even though this pass reads another panel.
  compare_states(t, "p", {}, now + 300s);
  EXPECT_FALSE(t.pending_actions.count("other/x"));
  EXPECT_TRUE(t.pending_actions.count("other/y"));
}

}  // namespace
