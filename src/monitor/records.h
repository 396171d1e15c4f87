#pragma once
// The monitor's stored records: event-log entries, home-history samples and hourly player buckets, with
// their file forms (compact JSON, keys in declared order).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class JsonIn;

enum class EventKind { Stopped, Started, Action, Alert, Resolved, Automation };

// "stopped", "started", "action", "alert", "resolved", "automation".
std::string_view event_kind_text(EventKind kind);
std::optional<EventKind> event_kind_from_text(std::string_view text);

// One entry of the event log.
struct Event {
  std::uint64_t at = 0;  // Unix seconds
  std::string panel_id;
  std::string panel_name;
  std::string identifier;
  std::string server_name;
  EventKind kind = EventKind::Action;
  std::optional<std::string> detail;  // left out of the JSON when absent

  bool operator==(const Event&) const = default;
};

// One point of the home history.
struct Sample {
  std::uint64_t at = 0;  // Unix seconds
  std::uint32_t online = 0;
  std::uint32_t total = 0;
  double cpu = 0;
  std::uint64_t memory_bytes = 0;
  std::uint32_t players = 0;

  bool operator==(const Sample&) const = default;
};

// One hour of one server's player counts.
struct Bucket {
  std::uint64_t hour = 0;  // Unix seconds, a multiple of 3600
  std::uint32_t peak = 0;
  std::uint64_t sum = 0;
  std::uint32_t samples = 0;
  std::uint32_t max = 0;

  bool operator==(const Bucket&) const = default;
};

// Compact JSON of one record, as the data files and the page replies carry it.
std::string event_json(const Event& event);
std::string sample_json(const Sample& sample);

// One record as the data files hold it: an object with the record's keys (others skipped, none twice) or
// an array of its values in declared order. Faults end the read (see util/json_read.h).
Event read_event(JsonIn& in);
// `cpu` may be null, the file form of a figure that was not finite: it reads as 0.
Sample read_sample(JsonIn& in);
Bucket read_bucket(JsonIn& in);

}  // namespace vorn
