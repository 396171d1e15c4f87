#pragma once
#include <string>

namespace vorn::testhost {
// Runs the test host until SIGINT or SIGTERM; answers the process exit code.
int serve(const std::string& data_dir);
}  // namespace vorn::testhost
