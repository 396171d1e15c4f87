// The daemon protocol without a socket: frames sent, frames read, statistics, coloured lines and the
// events' JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "console/events.h"
#include "console/protocol.h"

namespace vorn {
namespace {

using nlohmann::json;

// daemon_message writes keys in sorted order, so "args" comes before "event". The single argument
// is wrapped in a one-element array: a null argument becomes [null], and quotes and backslashes in
// a command are escaped as JSON requires.
TEST(DaemonMessage, SortedKeysOneArgumentAndEscapes) {
  EXPECT_EQ(daemon_message("send stats", nullptr), R"({"args":[null],"event":"send stats"})");
  EXPECT_EQ(daemon_message("send command", R"(say "hi" \o/)"),
            R"({"args":["say \"hi\" \\o/"],"event":"send command"})");
}

// Each row gives a frame, whether read_ws_message accepts it and, if so, the event and argument it
// yields. Only the first element of args is kept, and only when it is a string, so [5,"x"] gives
// "". Missing or empty args also give "", and surrounding whitespace is allowed. Trailing text, a
// repeated "event" key, a missing or non-string event, or args that is not an array refuse the
// frame.
TEST(ReadWsMessage, Table) {
  struct Case {
    const char* text;
    bool reads;
    const char* event;
    const char* arg;
  };
  const Case cases[] = {
      {R"({"event":"console output","args":["hi"]})", true, "console output", "hi"},
      {R"({"event":"console output","args":[5,"x"]})", true, "console output", ""},
      {R"({"event":"console output"})", true, "console output", ""},
      {R"({"event":"console output","args":[]})", true, "console output", ""},
      {R"({"args":["a","b"],"event":"status","other":1})", true, "status", "a"},
      {R"(  {"event":"auth success"}  )", true, "auth success", ""},
      {R"({"event":"auth success"} x)", false, "", ""},
      {R"({"event":"a","event":"b"})", false, "", ""},
      {R"({"args":["x"]})", false, "", ""},
      {R"({"event":5})", false, "", ""},
      {R"({"event":"status","args":"running"})", false, "", ""},
      {"not json", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = read_ws_message(c.text);
    ASSERT_EQ(m.has_value(), c.reads);
    // Rejected rows stop here, since an absent message has no fields to compare.
    if (!m) continue;
    EXPECT_EQ(m->event, c.event);
    EXPECT_EQ(m->arg, c.arg);
  }
}

// Values pass through unchanged and unknown keys such as "extra" are ignored. In the partial
// payload, absent fields default to 0 and a negative cpu_absolute (-3) is kept as it is.
TEST(ReadRawStats, ValuesPassThroughAndBadPayloadsRead) {
  auto good = read_raw_stats(
      R"({"state":"running","cpu_absolute":12.5,"memory_bytes":100,"memory_limit_bytes":200,"disk_bytes":300,)"
      R"("network":{"rx_bytes":4,"tx_bytes":5},"uptime":90000,"extra":[1]})");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (ConsoleStats{"running", 12.5, 100, 200, 300, 4, 5, 90000}));

  auto partial = read_raw_stats(R"({"state":"offline","cpu_absolute":-3})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, (ConsoleStats{"offline", -3, 0, 0, 0, 0, 0, 0}));

  // Each of these refuses the whole payload: a fractional or negative byte count, null where an
  // object or string belongs, an uptime of 2^64 (one past the unsigned 64-bit range), a duplicated
  // key, a string where a number belongs, text after the object, or a top-level value that is not
  // an object.
  const char* unreadable[] = {
      R"({"memory_bytes":1.5})",
      R"({"memory_bytes":-1})",
      R"({"network":null})",
      R"({"state":null})",
      R"({"uptime":18446744073709551616})",
      R"({"disk_bytes":1,"disk_bytes":2})",
      R"({"network":{"rx_bytes":"1"}})",
      R"({"state":"running"} {})",
      R"("text")",
      "",
  };
  for (const char* text : unreadable) EXPECT_FALSE(read_raw_stats(text)) << text;
}

// Daemon notices become output lines with ANSI colours: bold yellow for messages and the start of
// an install, red for errors, green for its end. The install start ignores its argument. Install
// output passes through untrimmed. An unreadable stats payload is ignored rather than failing the
// connection. Event names match case-sensitively, so "Console Output" is ignored.
TEST(HandleFrame, LinesStatesAndEnds) {
  const std::string esc = "\x1b";
  struct Case {
    WsMessage message;
    FrameAction action;
    std::string json_or_message;
  };
  const Case cases[] = {
      {{"daemon message", "hello"},
       FrameAction::Emit,
       console_event_json(OutputEvent{esc + "[1;33m[Pterodactyl Daemon]:" + esc + "[0m hello"})},
      {{"daemon error", "x"},
       FrameAction::Emit,
       console_event_json(OutputEvent{esc + "[1;31m[Pterodactyl Daemon]: x" + esc + "[0m"})},
      {{"install started", "ignored"},
       FrameAction::Emit,
       console_event_json(OutputEvent{
           esc + "[1;33m[Pterodactyl Daemon]: installation du serveur en cours\u2026" + esc + "[0m"})},
      {{"install completed", ""},
       FrameAction::Emit,
       console_event_json(
           OutputEvent{esc + "[1;32m[Pterodactyl Daemon]: installation terminée." + esc + "[0m"})},
      {{"install output", "  raw\r\n"}, FrameAction::Emit, R"({"event":"output","line":"  raw\r\n"})"},
      {{"status", "starting"}, FrameAction::Emit, R"({"event":"status","state":"starting"})"},
      {{"stats", R"({"memory_bytes":1.5})"}, FrameAction::Ignore, ""},
      {{"auth success", ""}, FrameAction::AuthSuccess, ""},
      {{"token expiring", ""}, FrameAction::Renew, ""},
      {{"token expired", ""}, FrameAction::Fail, "jeton expiré"},
      {{"jwt error", "signature is invalid"}, FrameAction::Fail, "jeton refusé : signature is invalid"},
      {{"Console Output", "x"}, FrameAction::Ignore, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.event);
    FrameOutcome o = handle_frame(c.message);
    EXPECT_EQ(o.action, c.action);
    // Only Emit rows carry an event and only Fail rows a message; other rows are checked by action
    // alone.
    if (c.action == FrameAction::Emit) {
      ASSERT_TRUE(o.event);
      EXPECT_EQ(console_event_json(*o.event), c.json_or_message);
    }
    if (c.action == FrameAction::Fail) {
      EXPECT_EQ(o.message, c.json_or_message);
    }
  }
}

// Keys come in a fixed order, event then state then detail, and detail appears only when it is
// set.
TEST(ConsoleEventJson, KeysInOrderDetailOnlyWhenPresent) {
  EXPECT_EQ(console_event_json(ConnectionEvent{ConnectionState::Connecting, std::nullopt}),
            R"({"event":"connection","state":"connecting"})");
  EXPECT_EQ(console_event_json(ConnectionEvent{ConnectionState::Reconnecting, "Délai de connexion dépassé"}),
            R"({"event":"connection","state":"reconnecting","detail":"Délai de connexion dépassé"})");
  ConsoleStats s{"running", 12.5, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(console_event_json(s),
            R"({"event":"stats","state":"running","cpuAbsolute":12.5,"memoryBytes":1,"memoryLimitBytes":2,)"
            R"("diskBytes":3,"networkRxBytes":4,"networkTxBytes":5,"uptimeMs":6})");
  // JSON has no infinity, so a non-finite CPU value is written as null.
  s.cpu_absolute = std::numeric_limits<double>::infinity();
  EXPECT_NE(console_event_json(s).find(R"("cpuAbsolute":null,)"), std::string::npos);
  // Doubles are written with the shortest digits that read back exactly, so 0.1 + 0.2 shows as
  // 0.30000000000000004.
  s.cpu_absolute = 0.1 + 0.2;
  EXPECT_NE(console_event_json(s).find(R"("cpuAbsolute":0.30000000000000004,)"), std::string::npos);
  // output that is not UTF-8 still reaches the page
  EXPECT_EQ(json::parse(console_event_json(OutputEvent{"a\xff"}))["line"], "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vorn
