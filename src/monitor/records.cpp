#include "monitor/records.h"

#include <nlohmann/json.hpp>

#include <array>

namespace vorn {
namespace {

constexpr std::array<std::string_view, 6> kKindTexts = {"stopped", "started",  "action",
                                                        "alert",   "resolved", "automation"};

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string_view event_kind_text(EventKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

std::optional<EventKind> event_kind_from_text(std::string_view text) {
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
    out += dump(nlohmann::ordered_json(value));
  };
  member("panelId", e.panel_id);
  member("panelName", e.panel_name);
  member("identifier", e.identifier);
  member("serverName", e.server_name);
  out += ",\"kind\":\"";
  out += event_kind_text(e.kind);
  out += '"';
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

}  // namespace vorn
