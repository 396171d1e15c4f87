#include "monitor/home_history.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "monitor/files.h"

namespace vorn {
namespace {

template <class T>
bool read_uint(const nlohmann::json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  }
  auto v = it->get<std::int64_t>();
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}

std::optional<Sample> read_sample(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  Sample s;
  if (!read_uint(j, "at", s.at) || !read_uint(j, "online", s.online) || !read_uint(j, "total", s.total) ||
      !read_uint(j, "memoryBytes", s.memory_bytes) || !read_uint(j, "players", s.players))
    return std::nullopt;
  auto cpu = j.find("cpu");
  if (cpu == j.end()) return std::nullopt;
  if (cpu->is_number()) {
    s.cpu = cpu->get<double>();
  } else if (cpu->is_null()) {
    s.cpu = 0;  // how the writer stores a figure that was not finite
  } else {
    return std::nullopt;
  }
  return s;
}

}  // namespace

void add_sample(Monitor& monitor, const Sample& sample) {
  std::lock_guard lk(monitor.home_history_mu);
  monitor.home_history.push_back(sample);
  while (monitor.home_history.size() > kHomeHistoryCap) monitor.home_history.pop_front();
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

std::deque<Sample> load_home_history(const std::optional<std::filesystem::path>& dir, std::uint64_t now) {
  std::deque<Sample> out;
  if (!dir) return out;
  auto text = read_small_file(*dir / "home-history.json");
  if (!text) return out;
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_array()) return out;
  std::uint64_t cutoff = now >= kHomeHistoryWindowSecs ? now - kHomeHistoryWindowSecs : 0;
  for (const auto& item : j) {
    auto s = read_sample(item);
    if (!s || s->at < cutoff || s->at > now) continue;
    out.push_back(*s);
    if (out.size() > kHomeHistoryCap) out.pop_front();
  }
  return out;
}

}  // namespace vorn
