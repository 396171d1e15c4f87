#pragma once
// Whole-file reads and atomic replacement for the monitor's history files.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vorn {

// Replaces the file at `path` by `text` through write_atomic (its folder is the data directory).
Result<void> replace_file(const std::filesystem::path& path, std::string_view text);
// The whole file, or nothing when it is missing, unreadable or larger than 64 MiB.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// What a start-up load could not take from its file, so that the caller can keep the file from being
// replaced by a history that lacks it.
struct LoadNote {
  std::optional<std::string> unreadable;  // the file exists but could not be read at all: why
  std::size_t skipped = 0;                // entries that could not be read and were left out
};

// The whole file; nullopt when it does not exist; an error when it cannot be read or is over 64 MiB.
Result<std::optional<std::string>> read_history_file(const std::filesystem::path& path);

// The text of each element of `text`, which must be one JSON array and nothing after it but white space;
// elements are well-formed JSON but not otherwise checked.
Result<std::vector<std::string_view>> array_elements(std::string_view text);
// The same for one JSON object: each member's key and the text of its value, in file order.
Result<std::vector<std::pair<std::string, std::string_view>>> object_members(std::string_view text);

// A start-up load of the JSON array file at `path`: hands `take` the text of each element in order, and
// counts in `note` those it answers false for. A missing file has no elements; one that cannot be read or
// is not one array has none either, and `note` says why.
void for_each_stored_element(const std::filesystem::path& path, LoadNote& note,
                             const std::function<bool(std::string_view element)>& take);

}  // namespace vorn
