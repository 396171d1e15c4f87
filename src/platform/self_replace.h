#pragma once
// Replacing the program's own executable with a verified new version, and starting that version.
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorn {

// The path of the running executable.
Result<std::string> running_executable();

// Writes `bytes` to a private temporary file next to `target` (same folder, so the final rename is atomic),
// gives it the target's permission bits (0755 when the target is missing), flushes it to disk and renames
// it over `target`. The bytes come from memory, never from a path that someone else could change between a
// check and the copy. On failure the temporary file is removed and `target` is untouched.
Result<void> replace_executable(const std::string& target, std::string_view bytes);

// Replaces the process with `path`; returns only when that fails, with the reason.
std::string exec_executable(const std::string& path);

}  // namespace vorn
