#pragma once
// Runs one job on a thread of its own with an 8 MiB stack (reserved, committed as it is used) and waits for
// it: building the shell configuration gets the same room wherever it runs.
#include <functional>

namespace vorn::platform {

inline constexpr unsigned long kConfigThreadStack = 8ul * 1024 * 1024;

// 0 once `job` has run, else the system's error number for a thread that could not be created.
int run_on_config_thread(const char* name, const std::function<void()>& job);

}  // namespace vorn::platform
