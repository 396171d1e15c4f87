#pragma once
// Whole-file reads and atomic replacement for the monitor's history files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Writes `text` beside `path` as "{name}.tmp", then renames it over `path`; creates the parent folders.
bool replace_file(const std::filesystem::path& path, std::string_view text);
// The whole file, or nothing when it is missing, unreadable or larger than 64 MiB.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

}  // namespace vorn
