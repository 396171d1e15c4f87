#pragma once
// Automations: named sequences of steps that start by hand, at set local times of set weekdays, or when an
// alert rule fires. One JSON form serves automations.json, the page's argument and replies, and a backup;
// the readers check only that form, validate_automations the rules on ids, names, counts, times, texts,
// targets and references, which every writer of the file passes first.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace vorn {

class JsonIn;

enum class PowerSignal { Start, Stop, Restart, Kill };
enum class WaitForState { Offline, Running };

std::string_view power_signal_text(PowerSignal s);
std::string_view wait_for_state_text(WaitForState s);

// The server a step acts on; both texts empty: the server of the alert that started the run.
struct Target {
  std::string panel_id;
  std::string identifier;
  bool operator==(const Target&) const = default;
};

struct ManualTrigger {
  bool operator==(const ManualTrigger&) const = default;
};
struct ScheduleTrigger {
  std::string time;                // "HH:MM", local time
  std::vector<std::uint8_t> days;  // 0 Monday .. 6 Sunday
  bool operator==(const ScheduleTrigger&) const = default;
};
struct AlertTrigger {
  std::string rule_id;
  bool operator==(const AlertTrigger&) const = default;
};
using Trigger = std::variant<ManualTrigger, ScheduleTrigger, AlertTrigger>;

struct CommandStep {
  Target target;
  std::string command;
  bool operator==(const CommandStep&) const = default;
};
struct PowerStep {
  Target target;
  PowerSignal signal = PowerSignal::Start;
  bool operator==(const PowerStep&) const = default;
};
struct WaitStep {
  std::uint32_t seconds = 0;
  bool operator==(const WaitStep&) const = default;
};
struct WaitForStep {
  Target target;
  WaitForState state = WaitForState::Running;
  std::uint32_t timeout_secs = 0;
  bool operator==(const WaitForStep&) const = default;
};
struct WebhookStep {
  std::string webhook_id;
  std::string message;
  bool operator==(const WebhookStep&) const = default;
};
struct NotifyStep {
  std::string message;
  bool operator==(const NotifyStep&) const = default;
};
using Step = std::variant<CommandStep, PowerStep, WaitStep, WaitForStep, WebhookStep, NotifyStep>;

struct Automation {
  std::string id;
  std::string name;
  bool enabled = true;
  Trigger trigger;
  std::vector<Step> steps;
  bool operator==(const Automation&) const = default;
};

// The target of a Command, Power or WaitFor step; nullptr for the others.
const Target* step_target(const Step& step);

inline constexpr std::size_t kMaxAutomations = 100;
inline constexpr std::size_t kMaxSteps = 30;

// Readers of the one form (unknown keys skipped, none twice, required ones present; a trigger or step is
// read whole and then by the variant its `kind` names).
Automation read_automation(JsonIn& in);
std::vector<Automation> read_automation_list(JsonIn& in);
Trigger read_trigger(JsonIn& in);
Step read_step(JsonIn& in);

// The page's `automations` argument, and one automation's `trigger` and `steps`; faults are described
// without position.
Result<std::vector<Automation>> automations_from_value(const nlohmann::json& value);
Result<Trigger> trigger_from_value(const nlohmann::json& value);
Result<std::vector<Step>> steps_from_value(const nlohmann::json& value);

// automations.json of `dir`: the empty list when it does not exist; a read failure's text unchanged; else
// "automations.json illisible : {}". Nothing is partly loaded.
Result<std::vector<Automation>> load_automations(const std::filesystem::path& dir);
// automations.json replaced by the pretty form; not validated here. The caller holds the file's lock
// (lock_data_file) across its whole load-change-save.
Result<void> save_automations(const std::filesystem::path& dir, const std::vector<Automation>& list);

// The compact form, appended to `out`.
void automation_list_json(const std::vector<Automation>& list, std::string& out);
// The member "automations" of a backup bundle being written (a comma first unless `out` ends with '{'):
// the list, or null for none.
void write_bundle_automations(std::string& out, const std::vector<Automation>* list);
// The pretty file form.
std::string automations_file_text(const std::vector<Automation>& list);

// The first rule broken, against the rule and webhook ids of the alert book in force.
Result<void> validate_automations(const std::vector<Automation>& list, const std::set<std::string>& rule_ids,
                                  const std::set<std::string>& webhook_ids);
// A command or message text: not blank, at most 500 characters, one line without control characters.
// `label` is "Commande" or "Message".
Result<void> check_step_text(std::string_view text, std::string_view label);
// "HH:MM" (white space around it allowed) to the minute of the day, 0..1439.
std::optional<int> parse_schedule_time(std::string_view text);

}  // namespace vorn
