#pragma once
// The one handler of page calls: finds the command by its exact name and sees that the call is answered
// exactly once. Inline and direct commands run one after the other, in the order of the calls, on a strand
// of the blocking pool, never on the calling (event-loop) thread, which must not wait on the vault or the
// disk; task commands each become one detached coroutine on the process-wide runtime.
//
// A command's body lives in its own module and registers itself there:
//   static void get_layout(Invocation inv) { ... }
//   VORN_COMMAND(get_layout, get_layout);
// A body taking the invocation and returning void is inline or direct; one returning
// boost::asio::awaitable<void> is a task. The kind must agree with the command table.
#include <array>
#include <string_view>

#include "bridge/invocation.h"
#include "util/asio_fwd.h"

namespace vorn {

enum class CommandKind { Inline, Direct, Task };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
};

// All 91 commands the page may call, with their kinds.
const std::array<CommandSpec, 91>& command_table();

using SyncBody = void (*)(Invocation);
using TaskBody = Task<void> (*)(Invocation);

// Registration from static initialisers; aborts on a name outside the table or a body of the wrong kind.
bool register_command(std::string_view name, SyncBody body);
bool register_command(std::string_view name, TaskBody body);

// Exact, byte-for-byte match; nullptr when nothing matches or the command has no body in this build.
const CommandSpec* find_command(std::string_view name);

// Queues the call (inline, direct) or starts its task, and returns true; returns false without touching
// `inv` when the name matches no command. The answer comes through the invocation, from another thread.
bool dispatch_command(Invocation&& inv);
// Moves the invocation into a detached task on the runtime; the task reads the arguments and answers.
void spawn_command_task(Invocation inv, TaskBody body);

// What a host calls for every page call: dispatch, or answer "Command {} not found".
void handle_call(Invocation inv);

}  // namespace vorn

#define VORN_COMMAND(name, body) \
  [[maybe_unused]] static const bool vorn_command_registered_##name = ::vorn::register_command(#name, body)
