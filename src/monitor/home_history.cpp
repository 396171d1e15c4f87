/*
 * Keeps the home history in the Monitor and on disk. add_sample appends under home_history_mu and
 * saves every tenth sample, save_home_history writes the whole deque as one JSON array through
 * replace_file, and load_home_history rebuilds the deque at start-up from the samples of the last
 * two hours.
 */
#include "monitor/home_history.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "monitor/files.h"
#include "util/json_read.h"

namespace vorn {

void add_sample(Monitor& monitor, const Sample& sample) {
  std::lock_guard lk(monitor.home_history_mu);
  monitor.home_history.push_back(sample);
  while (monitor.home_history.size() > kHomeHistoryCap) monitor.home_history.pop_front();
  // fetch_add returns the old value, so the first sample gives count 1 and saves happen at 10, 20,
  // 30…, while the lock still keeps the deque from changing under the write.
  std::uint64_t count = monitor.sample_count.fetch_add(1) + 1;
  if (count % 10 == 0 && monitor.data_directory)
    save_home_history(*monitor.data_directory, monitor.home_history);
}

std::string samples_json(const std::deque<Sample>& samples) {
  std::string text = "[";
  bool first = true;
  for (const Sample& s : samples) {
    if (!first) text += ',';
    first = false;
    text += sample_json(s);
  }
  text += ']';
  return text;
}

void save_home_history(const std::filesystem::path& dir, const std::deque<Sample>& samples) {
  (void)replace_file(dir / "home-history.json", samples_json(samples));
}

std::deque<Sample> load_home_history(const std::optional<std::filesystem::path>& dir, std::uint64_t now,
                                     LoadNote* note) {
  std::deque<Sample> out;
  if (!dir) return out;
  // Clamped at zero: with now = 5000 the cutoff is 0 instead of wrapping around.
  std::uint64_t cutoff = now >= kHomeHistoryWindowSecs ? now - kHomeHistoryWindowSecs : 0;
  LoadNote ignored;
  for_each_stored_element(*dir / "home-history.json", note ? *note : ignored, [&](std::string_view element) {
    auto s = read_text_as<Sample>(element, read_sample);
    // False counts the element as skipped in the note.
    if (!s) return false;
    // Samples outside the window (from the future too) are left out on purpose, not for want of reading.
    if (s->at < cutoff || s->at > now) return true;
    out.push_back(*s);
    // Trimming as it reads keeps the last 240 samples of the window, in file order.
    if (out.size() > kHomeHistoryCap) out.pop_front();
    return true;
  });
  return out;
}

}  // namespace vorn
