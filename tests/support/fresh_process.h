#pragma once
// Runs one test of this very executable in a fresh process: for rounds that fork and kill writers, which
// must not happen in a process whose other threads may hold locks.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vorn::test {

// Starts the test `name` ("Suite.DISABLED_Case") of the running executable in a new process whose
// environment also holds `env` ("NAME=value" each); answers its process id, or -1 when it could not start.
// The caller waits for it (or kills it).
pid_t start_fresh_process(const std::string& name, const std::vector<std::string>& env);

// Runs the test `name` in a new process as start_fresh_process does, and waits for it, at most `limit`.
::testing::AssertionResult run_in_fresh_process(const std::string& name, const std::vector<std::string>& env,
                                                std::chrono::seconds limit);

// Kills the running processes `pids` at a moment when `moment()` holds of what they left on disk: each time
// it seems to, they are stopped and it is looked at again, so that it still holds when they die. Reaps them.
// Answers false, after killing them anyway, when no such moment came within `limit`.
bool kill_when(const std::vector<pid_t>& pids, const std::function<bool()>& moment,
               std::chrono::seconds limit);

}  // namespace vorn::test
