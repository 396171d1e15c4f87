/*
 * Converts the monitor's event, sample and bucket records to compact JSON and reads them back
 * through read_struct. kKindTexts is shared by the text conversions, the event writer and the
 * event reader, so an event kind's position in it is its enum value in both directions.
 */
#include "monitor/records.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

#include "util/json_read.h"

namespace vorn {
namespace {

// The order must follow EventKind's enumerators: the array is indexed by the enum value and
// read_event casts a matched index straight back to the enum.
constexpr std::array<std::string_view, 6> kKindTexts = {"stopped", "started",  "action",
                                                        "alert",   "resolved", "automation"};

std::string dump(const nlohmann::ordered_json& j) {
  // An indent of -1 gives compact output, and the replace handler writes invalid UTF-8 as
  // replacement characters instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string_view event_kind_text(EventKind kind) {
  // The enum value is the index, e.g. Alert is 3 and gives "alert".
  return kKindTexts[static_cast<std::size_t>(kind)];
}

std::optional<EventKind> event_kind_from_text(std::string_view text) {
  // Linear search over the six texts; "resolved" matches index 4 and gives Resolved, while an
  // unknown or differently cased text gives nullopt.
  for (std::size_t i = 0; i < kKindTexts.size(); ++i)
    if (kKindTexts[i] == text) return static_cast<EventKind>(i);
  return std::nullopt;
}

// The log is rewritten whole after every change, so its entries are written without building objects.
std::string event_json(const Event& e) {
  std::string out = "{\"at\":";
  out += std::to_string(e.at);
  auto member = [&](std::string_view key, const std::string& value) {
    out += ",\"";
    out += key;
    out += "\":";
    // Each string value is dumped as a JSON string, so quotes, control characters and bad UTF-8 in
    // names are escaped or replaced.
    out += dump(nlohmann::ordered_json(value));
  };
  member("panelId", e.panel_id);
  member("panelName", e.panel_name);
  member("identifier", e.identifier);
  member("serverName", e.server_name);
  // The kind texts are plain ASCII words and are written without escaping.
  out += ",\"kind\":\"";
  out += event_kind_text(e.kind);
  out += '"';
  // When detail is absent its key is left out, which read_event accepts because "detail" is not
  // required.
  if (e.detail) member("detail", *e.detail);
  out += '}';
  return out;
}

std::string sample_json(const Sample& s) {
  nlohmann::ordered_json j;
  j["at"] = s.at;
  j["online"] = s.online;
  j["total"] = s.total;
  j["cpu"] = s.cpu;  // a number that is not finite is written as null
  j["memoryBytes"] = s.memory_bytes;
  j["players"] = s.players;
  return dump(j);
}

namespace {
// These limits are passed to unsigned_int so that a value is range-checked before the casts narrow
// it to 32 bits.
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
}  // namespace

Event read_event(JsonIn& in) {
  Event e;
  read_struct(in, "Event",
              {{"at", true, [&](JsonIn& j) { e.at = j.unsigned_int(kU64, "u64"); }},
               {"panelId", true, [&](JsonIn& j) { e.panel_id = j.string(); }},
               {"panelName", true, [&](JsonIn& j) { e.panel_name = j.string(); }},
               {"identifier", true, [&](JsonIn& j) { e.identifier = j.string(); }},
               {"serverName", true, [&](JsonIn& j) { e.server_name = j.string(); }},
               {"kind", true,
                [&](JsonIn& j) {
                  // variant answers the index of the matched text in this list, which follows
                  // kKindTexts and therefore the enum.
                  e.kind = static_cast<EventKind>(
                      j.variant("EventKind", {kKindTexts[0], kKindTexts[1], kKindTexts[2], kKindTexts[3],
                                              kKindTexts[4], kKindTexts[5]}));
                }},
               {"detail", false, [&](JsonIn& j) { e.detail = j.opt_string(); }}});
  return e;
}

Sample read_sample(JsonIn& in) {
  Sample s;
  read_struct(
      in, "Sample",
      {{"at", true, [&](JsonIn& j) { s.at = j.unsigned_int(kU64, "u64"); }},
       {"online", true,
        [&](JsonIn& j) { s.online = static_cast<std::uint32_t>(j.unsigned_int(kU32, "u32")); }},
       {"total", true, [&](JsonIn& j) { s.total = static_cast<std::uint32_t>(j.unsigned_int(kU32, "u32")); }},
       {"cpu", true, [&](JsonIn& j) { s.cpu = j.take_null() ? 0 : j.real("f64"); }},
       {"memoryBytes", true, [&](JsonIn& j) { s.memory_bytes = j.unsigned_int(kU64, "u64"); }},
       {"players", true,
        [&](JsonIn& j) { s.players = static_cast<std::uint32_t>(j.unsigned_int(kU32, "u32")); }}});
  return s;
}

Bucket read_bucket(JsonIn& in) {
  Bucket b;
  auto u32 = [](JsonIn& j) { return static_cast<std::uint32_t>(j.unsigned_int(kU32, "u32")); };
  read_struct(in, "Bucket",
              {{"hour", true, [&](JsonIn& j) { b.hour = j.unsigned_int(kU64, "u64"); }},
               {"peak", true, [&](JsonIn& j) { b.peak = u32(j); }},
               {"sum", true, [&](JsonIn& j) { b.sum = j.unsigned_int(kU64, "u64"); }},
               {"samples", true, [&](JsonIn& j) { b.samples = u32(j); }},
               {"max", true, [&](JsonIn& j) { b.max = u32(j); }}});
  return b;
}

}  // namespace vorn
