#pragma once
// The home history: one whole-program sample per monitor pass, the last 240 kept (about two hours), saved
// to home-history.json every tenth sample and at exit.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "monitor/files.h"
#include "monitor/monitor.h"

namespace vorn {

inline constexpr std::size_t kHomeHistoryCap = 240;
inline constexpr std::uint64_t kHomeHistoryWindowSecs = 7200;

// Appends under the home_history lock (dropping the oldest beyond 240), counts the sample and, at every
// tenth one, saves the history when the data directory is known.
void add_sample(Monitor& monitor, const Sample& sample);

// Compact JSON array of the samples, oldest first.
std::string samples_json(const std::deque<Sample>& samples);
// Writes `dir`/home-history.json atomically; errors are ignored.
void save_home_history(const std::filesystem::path& dir, const std::deque<Sample>& samples);

// The samples of `dir`/home-history.json dated from now - 7200 to now, at most the last 240. A missing
// file gives none; so does one that cannot be read at all, and an element that cannot be read is left out;
// `note` says which happened.
std::deque<Sample> load_home_history(const std::optional<std::filesystem::path>& dir, std::uint64_t now,
                                     LoadNote* note = nullptr);

}  // namespace vorn
