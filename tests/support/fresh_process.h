#pragma once
// Runs one test of this very executable in a fresh process: for rounds that fork and kill writers, which
// must not happen in a process whose other threads may hold locks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vorn::test {

// Runs the test `name` ("Suite.DISABLED_Case") of the running executable in a new process whose
// environment also holds `env` ("NAME=value" each), and waits for it, at most `limit`.
::testing::AssertionResult run_in_fresh_process(const std::string& name, const std::vector<std::string>& env,
                                                std::chrono::seconds limit);

}  // namespace vorn::test
