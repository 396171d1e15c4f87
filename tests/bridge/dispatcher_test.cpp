/*
 * Drives the command dispatcher through TestApp. It checks exact-name lookup, the command table's
 * counts per kind, and argument readers that answer the page with type or range messages. It also
 * checks duplicate keys found by read_call_args and then refused by the reader, answers delivered
 * exactly once, commands run as tasks, and numbered channel messages. Each call answers into an
 * AnswerBox, whose count shows how many answers came. Task tests park their tasks on the shared
 * g_gate and close it to let them resolve.
 */
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <memory>
#include <tuple>

#include "bridge/args.h"
#include "bridge/call_args.h"
#include "bridge/dispatcher.h"
#include "monitor/monitor.h"
#include "support/settle.h"
#include "support/test_app.h"
#include "util/runtime.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// Each test builds a fresh TestApp, so managed state and sent messages do not carry over between
// tests.
std::shared_ptr<TestApp> app() {
  return std::make_shared<TestApp>();
}

// Lookup is byte-exact: case, a trailing space or newline, a prefix and a longer name all miss.
// The message quotes the name verbatim, so an empty name leaves two spaces.
TEST(Dispatcher, NamesMatchOnlyByteForByte) {
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"App_Info", "Command App_Info not found"},
      {"app_info ", "Command app_info  not found"},
      {"", "Command  not found"},
      {"app_inf", "Command app_inf not found"},
      {"xapp_info", "Command xapp_info not found"},
      {"app_info\n", "Command app_info\n not found"},
  };
  auto a = app();
  for (auto& c : cases) {
    Answer r = call(a, c.name);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value(), c.message) << c.name;
  }
}

TEST(Dispatcher, TableHasItsCommandsWithTheirKinds) {
  auto& t = command_table();
  // Counts are indexed by the kind's integer value, 0 to 2, giving 6 + 17 + 68 = 91 commands.
  // Every name is 8 to 24 bytes long, and none is 21 or 22.
  int counts[3] = {};
  for (auto& c : t) {
    ++counts[static_cast<int>(c.kind)];
    EXPECT_GE(c.name.size(), 8u) << c.name;
    EXPECT_LE(c.name.size(), 24u) << c.name;
    EXPECT_NE(c.name.size(), 21u) << c.name;
    EXPECT_NE(c.name.size(), 22u) << c.name;
  }
  EXPECT_EQ(counts[0], 6);
  EXPECT_EQ(counts[1], 17);
  EXPECT_EQ(counts[2], 68);
  // Lengths no command has never match, whatever the bytes.
  for (std::size_t len : {0u, 7u, 21u, 22u, 25u, 40u})
    EXPECT_EQ(find_command(std::string(len, 'a')), nullptr);
}

TEST(Dispatcher, AppInfoIgnoresItsArguments) {
  auto a = app();
  const std::string expected = R"({"name":"vorn","version":"1.0.1","os":"linux"})";
  // app_info gives the same fixed JSON for an empty object, an object with members, an array or
  // null.
  for (json args : {json::object(), json{{"x", 1}}, json::array(), json(nullptr)}) {
    Answer r = call(a, "app_info", args);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, expected);
  }
  AnswerBox box;
  // A raw bytes body goes through handle_call too, and app_info still answers the same text.
  handle_call(make_raw_call(a, "app_info", RawBody{"\x01\x02", {}}, box));
  auto r = box.wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, expected);
}

// Argument readers, each fed one argument object; the message is what the page receives.
TEST(Arguments, ReadersAnswerTheShellsMessages) {
  auto a = app();
  struct Case {
    const char* command;
    json args;
    std::function<bool(Invocation&)> read;  // true when the read succeeded
    const char* message;                    // expected failure, or nullptr for success
  } cases[] = {
      {"get_layout", json::object(), [](Invocation& i) { return arg_string(i, "panelId").has_value(); },
       "invalid args `panelId` for command `get_layout`: command get_layout missing required key panelId"},
      {"files_cancel", json{{"transferId", 5}},
       [](Invocation& i) { return arg_string(i, "transferId").has_value(); },
       "invalid args `transferId` for command `files_cancel`: invalid type: integer `5`, expected a string"},
      {"console_send", json{{"sessionId", -1}},
       [](Invocation& i) { return arg_u64(i, "sessionId").has_value(); },
       "invalid args `sessionId` for command `console_send`: invalid value: integer `-1`, expected u64"},
      {"console_send", json{{"sessionId", 1.5}},
       [](Invocation& i) { return arg_u64(i, "sessionId").has_value(); },
       "invalid args `sessionId` for command `console_send`: invalid type: floating point `1.5`, expected "
       "u64"},
      {"console_send", json{{"sessionId", 2.0}},
       [](Invocation& i) { return arg_u64(i, "sessionId").has_value(); },
       "invalid args `sessionId` for command `console_send`: invalid type: floating point `2.0`, expected "
       "u64"},
      {"console_send", json{{"sessionId", "1"}},
       [](Invocation& i) { return arg_u64(i, "sessionId").has_value(); },
       "invalid args `sessionId` for command `console_send`: invalid type: string \"1\", expected u64"},
      {"set_local_offset", json{{"minutes", 3000000000LL}},
       [](Invocation& i) { return arg_i32(i, "minutes").has_value(); },
       "invalid args `minutes` for command `set_local_offset`: invalid value: integer `3000000000`, expected "
       "i32"},
      {"set_local_offset", json{{"minutes", -840}},
       [](Invocation& i) { return arg_i32(i, "minutes").has_value(); }, nullptr},
      {"recent_events", json::object(),
       [](Invocation& i) {
         // The && stops at the first failed read, so limit is read only after panelId succeeds. A
         // missing key and a null value both count as success for these optional readers.
         return arg_opt_string(i, "panelId").has_value() && arg_opt_uint(i, "limit").has_value();
       },
       nullptr},
      {"recent_events", json{{"panelId", nullptr}, {"limit", nullptr}},
       [](Invocation& i) {
         return arg_opt_string(i, "panelId").has_value() && arg_opt_uint(i, "limit").has_value();
       },
       nullptr},
      {"recent_events", json{{"limit", -3}},
       [](Invocation& i) { return arg_opt_uint(i, "limit").has_value(); },
       "invalid args `limit` for command `recent_events`: invalid value: integer `-3`, expected usize"},
      {"recent_events", json{{"panelId", true}},
       [](Invocation& i) { return arg_opt_string(i, "panelId").has_value(); },
       "invalid args `panelId` for command `recent_events`: invalid type: boolean `true`, expected a string"},
      {"get_layout", json{{"panelId", json::array()}},
       [](Invocation& i) { return arg_string(i, "panelId").has_value(); },
       "invalid args `panelId` for command `get_layout`: invalid type: sequence, expected a string"},
      {"get_layout", json{{"panelId", json::object()}},
       [](Invocation& i) { return arg_string(i, "panelId").has_value(); },
       "invalid args `panelId` for command `get_layout`: invalid type: map, expected a string"},
      {"get_layout", json{{"panelId", nullptr}},
       [](Invocation& i) { return arg_string(i, "panelId").has_value(); },
       "invalid args `panelId` for command `get_layout`: invalid type: null, expected a string"},
  };
  // Each case has its own scope, so the Invocation is gone before box.wait. A failing reader
  // answers with its message, and a succeeding one is resolved with null here. The count check
  // then confirms that destruction added no second answer. Note that 2.0 is refused as a floating
  // point even though it is whole, and -840 fits i32.
  for (auto& c : cases) {
    AnswerBox box;
    {
      Invocation inv = make_call(a, c.command, c.args, box);
      bool ok = c.read(inv);
      EXPECT_EQ(ok, c.message == nullptr) << c.command << " " << c.args.dump();
      if (ok) inv.resolve_null();
    }
    auto r = box.wait();
    ASSERT_TRUE(r);
    if (c.message) {
      EXPECT_FALSE(r->ok);
      EXPECT_EQ(r->value(), c.message);
    } else {
      EXPECT_TRUE(r->ok) << r->text;
    }
    EXPECT_EQ(box.count(), 1u);
  }
}

TEST(Arguments, BytesPayloadIsRefusedForObjectArguments) {
  auto a = app();
  AnswerBox box;
  {
    Invocation inv = make_raw_call(a, "get_layout", RawBody{"abc", {}}, box);
    // A bytes body has no keys, so the object-argument reader fails with a message naming the
    // bytes payload.
    EXPECT_FALSE(arg_string(inv, "panelId"));
  }
  auto r = box.wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(
      r->value(),
      "invalid args `panelId` for command `get_layout`: command get_layout expected a value for key panelId "
      "but the IPC call used a bytes payload");
}

// read_call_args records, for each top-level argument, a key repeated anywhere inside it, at any
// depth. For example, settings.theme maps to "settings", and layout.folders[].id maps to "layout".
// The same key in separate objects, or at different levels, is not a repeat. Empty text parses
// with no repeats, while truncated JSON fails.
TEST(CallArgs, RepeatedKeysAreNotedByTheArgumentThatHoldsThem) {
  struct Case {
    const char* text;
    // Each entry maps a top-level argument name to the key repeated inside it.
    std::map<std::string, std::string, std::less<>> duplicates;
  };
  const Case cases[] = {
      {"", {}},
      {R"({"a":1,"b":{"a":1}})", {}},
      {R"({"a":[{"k":1},{"k":2}]})", {}},
      {R"({"a":1,"a":2})", {{"a", "a"}}},
      {R"({"settings":{"theme":"dark","language":"fr","theme":"light"}})", {{"settings", "theme"}}},
      {R"({"p":"x","layout":{"folders":[{"id":"f","id":"g"}]}})", {{"layout", "id"}}},
  };
  for (const Case& c : cases) {
    auto read = read_call_args(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->duplicates, c.duplicates) << c.text;
  }
  EXPECT_FALSE(read_call_args("{\"a\":"));
}

TEST(Arguments, AnArgumentHoldingARepeatedKeyIsRefused) {
  auto a = app();
  a->manage(std::make_shared<Monitor>());  // save_settings asks for it before its arguments
  for (auto [command, text, message] : {
           std::tuple{"save_settings", R"({"settings":{"theme":"dark","theme":"light"}})",
                      "invalid args `settings` for command `save_settings`: duplicate field `theme`"},
           std::tuple{"get_layout", R"({"panelId":"a","panelId":"b"})",
                      "invalid args `panelId` for command `get_layout`: duplicate field `panelId`"},
       }) {
    AnswerBox box;
    auto read = read_call_args(text);
    ASSERT_TRUE(read);
    Invocation inv = make_call(a, command, read->args, box);
    // The repeats are attached after make_call, so that argument's reader fails with "duplicate
    // field" even though the parsed value holds only one of them.
    inv.set_duplicates(read->duplicates);
    handle_call(std::move(inv));
    auto r = box.wait();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->value(), message);
  }
}

// No state is managed by the app in this test, so arg_state<Missing> returns null and answers the
// call with an error naming this key.
struct Missing {
  static constexpr std::string_view state_key = "monitor";
};

TEST(Arguments, UnregisteredStateIsAnsweredNotFatal) {
  auto a = app();
  AnswerBox box;
  {
    Invocation inv = make_call(a, "get_settings", json::object(), box);
    EXPECT_EQ(arg_state<Missing>(inv), nullptr);
  }
  auto r = box.wait();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_NE(r->value().get<std::string>().find("monitor"), std::string::npos);
}

TEST(Invocation, AnswersExactlyOnce) {
  auto a = app();
  AnswerBox box;
  {
    Invocation inv = make_call(a, "app_info", json::object(), box);
    // The first answer wins; the reject and resolve_null that follow are ignored, and the count
    // stays at one.
    inv.resolve(json{{"a", 1}});
    inv.reject("second");
    inv.resolve_null();
  }
  EXPECT_EQ(box.count(), 1u);
  EXPECT_EQ(box.wait()->text, R"({"a":1})");

  // One dropped unanswered still answers, once, so the page never waits forever.
  AnswerBox box2;
  { Invocation inv = make_call(a, "list_servers", json::object(), box2); }
  auto r = box2.wait();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(box2.count(), 1u);

  // A value that cannot be written as JSON fails with the writer's text.
  AnswerBox box3;
  {
    Invocation inv = make_call(a, "app_info", json::object(), box3);
    // The bytes are not valid UTF-8, so writing the value as JSON fails and the call is answered
    // as a failure.
    inv.resolve(json(std::string("\xff\xfe")));
  }
  auto r3 = box3.wait();
  ASSERT_TRUE(r3);
  EXPECT_FALSE(r3->ok);
}

// Holds the slow tasks until the test closes it.
using Gate = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
// A global lets slow_task, a plain function handed to spawn_command_task, reach the gate. Each
// task test replaces it before spawning.
std::shared_ptr<Gate> g_gate;

boost::asio::awaitable<void> slow_task(Invocation inv) {
  auto id = arg_string(inv, "panelId");
  // A failed read has already answered the call, so the task just ends.
  if (!id) co_return;
  // The local copy keeps this gate alive even if a later test replaces g_gate.
  std::shared_ptr<Gate> gate = g_gate;
  (void)co_await gate->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  inv.resolve(*id);
}

// spawn_command_task returns before the task answers. The count stays 0 until the gate closes, and
// then the panelId comes back as the JSON string "\"p1\"".
TEST(Dispatcher, TaskCommandsAnswerFromTheirTaskAfterDispatchReturns) {
  auto a = app();
  AnswerBox box;
  g_gate = std::make_shared<Gate>(runtime(), 0);
  spawn_command_task(make_call(a, "list_servers", json{{"panelId", "p1"}}, box), slow_task);
  // Dispatch has returned; the task is still running and has not answered.
  ASSERT_TRUE(settle());
  EXPECT_EQ(box.count(), 0u);
  g_gate->close();
  auto r = box.wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "\"p1\"");

  // An argument failure of a task is answered from the task too.
  AnswerBox box2;
  spawn_command_task(make_call(a, "list_servers", json::object(), box2), slow_task);
  auto r2 = box2.wait();
  ASSERT_TRUE(r2);
  EXPECT_EQ(
      r2->value(),
      "invalid args `panelId` for command `list_servers`: command list_servers missing required key panelId");
}

TEST(Dispatcher, ManyTasksRunAtOnce) {
  auto a = app();
  g_gate = std::make_shared<Gate>(runtime(), 0);
  AnswerBox box;
  for (int i = 0; i < 20; ++i)
    spawn_command_task(make_call(a, "export_backup", json{{"panelId", std::to_string(i)}}, box), slow_task);
  ASSERT_TRUE(settle());
  EXPECT_EQ(box.count(), 0u);
  g_gate->close();
  // Closing the gate releases every waiting task, and twenty waits must each succeed.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(box.wait());
}

TEST(Channel, MessagesAreNumberedAndEnded) {
  auto a = app();
  AnswerBox box;
  {
    // A channel argument is an object holding "__channel" with the channel id.
    Invocation inv = make_call(a, "update_install", json{{"onProgress", {{"__channel", "c1"}}}}, box);
    auto ch = arg_channel(inv, "onProgress");
    ASSERT_TRUE(ch);
    ch->send(json{{"done", 1}});
    ch->send(json{{"done", 2}});
    inv.resolve_null();
  }
  auto m = a->messages();
  // Two sends and the end give three messages. Indexes count from 0, and channel-end carries count
  // 2, the number of messages sent.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], (json{{"type", "channel"}, {"channel", "c1"}, {"index", 0}, {"message", {{"done", 1}}}}));
  EXPECT_EQ(m[1]["index"], 1);
  EXPECT_EQ(m[2], (json{{"type", "channel-end"}, {"channel", "c1"}, {"count", 2}}));

  AnswerBox box2;
  {
    Invocation inv = make_call(a, "update_install", json{{"onProgress", 3}}, box2);
    // A plain number is not a channel, so the read fails and answers the call with an error.
    EXPECT_FALSE(arg_channel(inv, "onProgress"));
  }
  EXPECT_FALSE(box2.wait()->ok);
}

}  // namespace
