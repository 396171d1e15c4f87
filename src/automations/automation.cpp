/*
 * Reads, checks and writes the automations kept in automations.json, each with a trigger (manual,
 * schedule or alert) and a list of steps. Both triggers and steps are variants tagged by a `kind`
 * member. Reading goes through a JsonIn cursor: read_tagged scans a whole object to find `kind`
 * wherever it sits and records the other members' offsets, then read_variant seeks back to read
 * them with the chosen variant's fields. Writing builds ordered JSON whose `kind` texts come from
 * the same tables, indexed by the variant's index. validate_automations then applies the limits
 * the reader does not, against the existing alert rule and webhook ids.
 */
#include "automations/automation.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <utility>

#include "store/data_dir.h"
#include "util/json_read.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr std::string_view kFile = "automations.json";
constexpr std::size_t kMaxNameChars = 80;
constexpr std::size_t kMaxStepTextChars = 500;

// Position equals the enumerator's value in both directions: power_signal_text indexes by it, and
// the reader casts the matched position back to the enum.
const std::initializer_list<std::string_view> kSignals = {"start", "stop", "restart", "kill"};
const std::initializer_list<std::string_view> kStates = {"offline", "running"};
// Position i is both the `kind` written for the variant with index i and the switch case
// read_trigger takes, so the order here and the variant's order must agree.
const std::initializer_list<std::string_view> kTriggerKinds = {"manual", "schedule", "alert"};
// Same rule as the trigger kinds: trigger_object and step_object index by step.index(), and
// read_step's cases 0 to 5 follow this order.
const std::initializer_list<std::string_view> kStepKinds = {"command", "power",   "wait",
                                                            "waitFor", "webhook", "notify"};

// A record tagged by its member `kind`: the tag names the variant, the other members wait (as positions in
// the text) until the closing brace, and are then read by the variant's own fields.
struct Tagged {
  // Position of the matched kind within the list passed to read_tagged.
  std::size_t kind = 0;
  std::vector<std::pair<std::string, std::size_t>> members;  // key, offset of its value
  // Cursor offset once the whole map has been read; read_variant seeks back here after reading
  // members out of order.
  std::size_t end = 0;
};

Tagged read_tagged(JsonIn& in, std::string_view name, std::initializer_list<std::string_view> kinds) {
  // A non-object is reported as a type error before any member is read.
  if (in.peek() != JsonIn::Token::Map) in.invalid_type(fmt::format("internally tagged enum {}", name));
  in.open_map(name);
  Tagged t;
  bool has_kind = false;
  bool first = true;
  std::string key;
  while (in.next_key(first, key)) {
    in.colon();
    if (key == "kind") {
      if (has_kind) in.fail("duplicate field `kind`");
      has_kind = true;
      // `kind` may come anywhere in the object; a second one fails.
      t.kind = in.variant(name, kinds);
      continue;
    }
    // The value is skipped for now but its start is kept, since the fields to read it with are
    // only known once `kind` has been seen.
    std::size_t at = in.offset();
    in.skip();
    t.members.emplace_back(std::move(key), at);
  }
  t.end = in.offset();
  // Checked only after the whole map, because `kind` may be the last member.
  if (!has_kind) in.fail("missing field `kind`");
  return t;
}

// Reads the waiting members by `fields`, as read_struct reads an object, then leaves the cursor after the
// tagged record.
void read_variant(JsonIn& in, const Tagged& t, std::initializer_list<Field> fields) {
  // One bit per field, so a field list holds at most 32 fields; the lists in this file have at
  // most three.
  std::uint32_t seen = 0;
  for (auto& [key, at] : t.members) {
    std::size_t i = 0;
    for (auto& f : fields) {
      if (f.name == key) break;
      ++i;
    }
    // Keys that no field names are ignored.
    if (i == fields.size()) continue;
    in.seek(at);
    // Duplicates are caught only among named fields, since unnamed keys never reach this check.
    if (seen & (1u << i)) in.fail(fmt::format("duplicate field `{}`", key));
    seen |= 1u << i;
    fields.begin()[i].read(in);
  }
  // Member reads leave the cursor inside the object, so it is moved past the closing brace before
  // returning.
  in.seek(t.end);
  std::size_t i = 0;
  for (auto& f : fields) {
    // For example, a schedule trigger without `days` fails with "missing field `days`".
    if (f.required && !(seen & (1u << i))) in.fail(fmt::format("missing field `{}`", f.name));
    ++i;
  }
}

std::uint32_t read_u32(JsonIn& in) {
  // Values above 0xFFFFFFFF are rejected by unsigned_int, so the cast never truncates.
  return static_cast<std::uint32_t>(in.unsigned_int(0xFFFFFFFFull, "u32"));
}

Target read_target(JsonIn& in) {
  Target t;
  // Both members are optional; absent ones stay empty, which check_target reads as "the alert's
  // server".
  read_struct(in, "Target",
              {{"panelId", false, [&](JsonIn& j) { t.panel_id = j.string(); }},
               {"identifier", false, [&](JsonIn& j) { t.identifier = j.string(); }}});
  return t;
}

nlohmann::ordered_json target_object(const Target& t) {
  nlohmann::ordered_json o;
  o["panelId"] = t.panel_id;
  o["identifier"] = t.identifier;
  return o;
}

nlohmann::ordered_json trigger_object(const Trigger& trigger) {
  nlohmann::ordered_json o;
  o["kind"] = kTriggerKinds.begin()[trigger.index()];
  if (auto* s = std::get_if<ScheduleTrigger>(&trigger)) {
    o["time"] = s->time;
    o["days"] = s->days;
  } else if (auto* a = std::get_if<AlertTrigger>(&trigger)) {
    o["ruleId"] = a->rule_id;
  }
  return o;
}

nlohmann::ordered_json step_object(const Step& step) {
  nlohmann::ordered_json o;
  o["kind"] = kStepKinds.begin()[step.index()];
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, CommandStep>) {
          o["target"] = target_object(s.target);
          o["command"] = s.command;
        } else if constexpr (std::is_same_v<T, PowerStep>) {
          o["target"] = target_object(s.target);
          o["signal"] = power_signal_text(s.signal);
        } else if constexpr (std::is_same_v<T, WaitStep>) {
          o["seconds"] = s.seconds;
        } else if constexpr (std::is_same_v<T, WaitForStep>) {
          o["target"] = target_object(s.target);
          o["state"] = wait_for_state_text(s.state);
          o["timeoutSecs"] = s.timeout_secs;
        } else if constexpr (std::is_same_v<T, WebhookStep>) {
          o["webhookId"] = s.webhook_id;
          o["message"] = s.message;
        } else {
          o["message"] = s.message;
        }
      },
      step);
  return o;
}

nlohmann::ordered_json list_array(const std::vector<Automation>& list) {
  auto a = nlohmann::ordered_json::array();
  for (auto& au : list) {
    nlohmann::ordered_json o;
    o["id"] = au.id;
    o["name"] = au.name;
    o["enabled"] = au.enabled;
    o["trigger"] = trigger_object(au.trigger);
    auto steps = nlohmann::ordered_json::array();
    for (auto& s : au.steps) steps.push_back(step_object(s));
    o["steps"] = std::move(steps);
    a.push_back(std::move(o));
  }
  return a;
}

// The name is trimmed, so "  Nuit " appears as « Nuit ».
std::string named(std::string_view name, std::string_view rest) {
  return fmt::format("« {} » : {}", trim_white_space(name), rest);
}

// Unsigned decimal digits, optionally after one '+', that fit in 32 bits.
std::optional<std::uint32_t> schedule_number(std::string_view s) {
  // One leading '+' is accepted ("+7" gives 7); "++7" or an empty rest fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v stays at most 0xFFFFFFFF before the next `* 10` and cannot
    // wrap in 64 bits.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// With a panel id, the identifier must be non-empty ASCII letters, digits or '-'. Without one, the
// identifier must be empty and only alert-triggered automations may leave the target unset.
Result<void> check_target(const Target& t, bool alert_trigger) {
  if (!t.panel_id.empty()) {
    if (auto r = check_id(t.panel_id); !r) return r;
    bool ok = !t.identifier.empty();
    for (char c : t.identifier)
      ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    if (!ok) return fail("Serveur visé invalide");
    return {};
  }
  if (!t.identifier.empty()) return fail("Identifiant invalide");
  if (!alert_trigger)
    return fail("Choisis le serveur visé (« serveur de l'alerte » n'existe que pour une alerte)");
  return {};
}

Result<void> check_step(const Step& step, bool alert_trigger, const std::set<std::string>& webhook_ids) {
  // The target is checked before the step-specific rules, so its error comes first.
  if (const Target* t = step_target(step))
    if (auto r = check_target(*t, alert_trigger); !r) return r;
  return std::visit(
      [&](const auto& s) -> Result<void> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, CommandStep>) {
          return check_step_text(s.command, "Commande");
        } else if constexpr (std::is_same_v<T, PowerStep>) {
          return {};
        } else if constexpr (std::is_same_v<T, WaitStep>) {
          // Allowed range is 1 to 3600 seconds inclusive.
          if (s.seconds < 1 || s.seconds > 3600) return fail("attente entre 1 seconde et 1 heure");
          return {};
        } else if constexpr (std::is_same_v<T, WaitForStep>) {
          // Allowed range is 10 to 1800 seconds inclusive.
          if (s.timeout_secs < 10 || s.timeout_secs > 1800)
            return fail("délai entre 10 secondes et 30 minutes");
          return {};
        } else if constexpr (std::is_same_v<T, WebhookStep>) {
          // The webhook must be among the ids the caller passed in.
          if (!webhook_ids.count(s.webhook_id)) return fail("le webhook choisi n'existe plus");
          return check_step_text(s.message, "Message");
        } else {
          return check_step_text(s.message, "Message");
        }
      },
      step);
}

}  // namespace

std::string_view power_signal_text(PowerSignal s) {
  return kSignals.begin()[static_cast<int>(s)];
}
std::string_view wait_for_state_text(WaitForState s) {
  return kStates.begin()[static_cast<int>(s)];
}

// Returns a pointer into `step`, valid as long as the step is; null for wait, webhook and notify
// steps.
const Target* step_target(const Step& step) {
  if (auto* c = std::get_if<CommandStep>(&step)) return &c->target;
  if (auto* p = std::get_if<PowerStep>(&step)) return &p->target;
  if (auto* w = std::get_if<WaitForStep>(&step)) return &w->target;
  return nullptr;
}

Trigger read_trigger(JsonIn& in) {
  Tagged t = read_tagged(in, "Trigger", kTriggerKinds);
  // Cases follow kTriggerKinds: 0 is manual, 1 is schedule, and the default covers alert.
  switch (t.kind) {
    case 0:
      // An empty field list ignores any extra members and only moves the cursor past the object.
      read_variant(in, t, {});
      return ManualTrigger{};
    case 1: {
      ScheduleTrigger s;
      read_variant(
          in, t,
          {{"time", true, [&](JsonIn& j) { s.time = j.string(); }},
           {"days", true, [&](JsonIn& j) {
              s.days.clear();
              // Each day is read as a u8 up to 255; validate_automations narrows it to 0 through
              // 6.
              read_seq(j, [&] { s.days.push_back(static_cast<std::uint8_t>(j.unsigned_int(255, "u8"))); });
            }}});
      return s;
    }
    default: {
      AlertTrigger a;
      read_variant(in, t, {{"ruleId", true, [&](JsonIn& j) { a.rule_id = j.string(); }}});
      return a;
    }
  }
}

Step read_step(JsonIn& in) {
  Tagged t = read_tagged(in, "Step", kStepKinds);
  // Maps the matched position in kSignals onto PowerSignal.
  auto signal = [](JsonIn& j) { return static_cast<PowerSignal>(j.variant("PowerSignal", kSignals)); };
  switch (t.kind) {
    case 0: {
      CommandStep s;
      read_variant(in, t,
                   {{"target", true, [&](JsonIn& j) { s.target = read_target(j); }},
                    {"command", true, [&](JsonIn& j) { s.command = j.string(); }}});
      return s;
    }
    case 1: {
      PowerStep s;
      read_variant(in, t,
                   {{"target", true, [&](JsonIn& j) { s.target = read_target(j); }},
                    {"signal", true, [&](JsonIn& j) { s.signal = signal(j); }}});
      return s;
    }
    case 2: {
      WaitStep s;
      read_variant(in, t, {{"seconds", true, [&](JsonIn& j) { s.seconds = read_u32(j); }}});
      return s;
    }
    case 3: {
      WaitForStep s;
      read_variant(
          in, t,
          {{"target", true, [&](JsonIn& j) { s.target = read_target(j); }},
           {"state", true,
            [&](JsonIn& j) { s.state = static_cast<WaitForState>(j.variant("WaitForState", kStates)); }},
           {"timeoutSecs", true, [&](JsonIn& j) { s.timeout_secs = read_u32(j); }}});
      return s;
    }
    case 4: {
      WebhookStep s;
      read_variant(in, t,
                   {{"webhookId", true, [&](JsonIn& j) { s.webhook_id = j.string(); }},
                    {"message", true, [&](JsonIn& j) { s.message = j.string(); }}});
      return s;
    }
    default: {
      NotifyStep s;
      read_variant(in, t, {{"message", true, [&](JsonIn& j) { s.message = j.string(); }}});
      return s;
    }
  }
}

Automation read_automation(JsonIn& in) {
  Automation a;
  read_struct(in, "Automation",
              {{"id", true, [&](JsonIn& j) { a.id = j.string(); }},
               {"name", true, [&](JsonIn& j) { a.name = j.string(); }},
               {"enabled", false, [&](JsonIn& j) { a.enabled = j.boolean(); }},
               {"trigger", true, [&](JsonIn& j) { a.trigger = read_trigger(j); }},
               {"steps", true, [&](JsonIn& j) {
                  a.steps.clear();
                  read_seq(j, [&] { a.steps.push_back(read_step(j)); });
                }}});
  return a;
}

std::vector<Automation> read_automation_list(JsonIn& in) {
  std::vector<Automation> list;
  read_seq(in, [&] { list.push_back(read_automation(in)); });
  return list;
}

Result<std::vector<Automation>> automations_from_value(const nlohmann::json& value) {
  return read_value_as<std::vector<Automation>>(value, read_automation_list);
}

Result<Trigger> trigger_from_value(const nlohmann::json& value) {
  return read_value_as<Trigger>(value, read_trigger);
}

Result<std::vector<Step>> steps_from_value(const nlohmann::json& value) {
  return read_value_as<std::vector<Step>>(value, [](JsonIn& in) {
    std::vector<Step> steps;
    read_seq(in, [&] { steps.push_back(read_step(in)); });
    return steps;
  });
}

Result<std::vector<Automation>> load_automations(const std::filesystem::path& dir) {
  auto text = read_data_file(dir, kFile);
  if (!text) return std::move(text).take_error();
  // An empty optional from read_data_file gives an empty list, not an error.
  if (!*text) return std::vector<Automation>{};
  auto list = read_text_as<std::vector<Automation>>(**text, read_automation_list);
  if (!list) return fail("automations.json illisible : " + list.error());
  return list;
}

std::string automations_file_text(const std::vector<Automation>& list) {
  // Indented for the file on disk, while automation_list_json writes the same array compactly.
  return list_array(list).dump(2);
}

Result<void> save_automations(const std::filesystem::path& dir, const std::vector<Automation>& list) {
  return write_atomic(dir, kFile, automations_file_text(list));
}

void automation_list_json(const std::vector<Automation>& list, std::string& out) {
  out += list_array(list).dump();
}

void write_bundle_automations(std::string& out, const std::vector<Automation>* list) {
  // The caller must already have opened the object. A comma is added only after an earlier member:
  // after "{" none, after "{\"x\":1" one.
  if (!out.empty() && out.back() != '{') out += ',';
  out += "\"automations\":";
  if (list)
    automation_list_json(*list, out);
  else
    out += "null";
}

Result<void> check_step_text(std::string_view text, std::string_view label) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return fail(fmt::format("{} vide", label));
  // The length is measured on the trimmed text with char_count.
  if (char_count(t) > kMaxStepTextChars)
    return fail(fmt::format("{} trop long ({} caractères au plus)", label, kMaxStepTextChars));
  // Controls: below U+0020 but the tab, and U+007F to U+009F (C1 as two UTF-8 bytes, C2 80..9F).
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F, so "\xC2\x85" is rejected.
    // Newlines fall under the first test, which keeps the text to one line.
    bool control = (c < 0x20 && c != '\t') || c == 0x7F ||
                   (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) <= 0x9F);
    if (control) return fail(fmt::format("{} : une seule ligne, sans caractère de contrôle", label));
  }
  return {};
}

std::optional<int> parse_schedule_time(std::string_view text) {
  std::string_view t = trim_white_space(text);
  auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = schedule_number(t.substr(0, colon));
  auto minute = schedule_number(t.substr(colon + 1));
  // After trimming, the text must be exactly five characters: "7:05" fails, and "07:05" gives
  // 7*60+5 = 425 minutes.
  if (!hour || !minute || *hour >= 24 || *minute >= 60 || t.size() != 5) return std::nullopt;
  return static_cast<int>(*hour * 60 + *minute);
}

Result<void> validate_automations(const std::vector<Automation>& list, const std::set<std::string>& rule_ids,
                                  const std::set<std::string>& webhook_ids) {
  if (list.size() > kMaxAutomations)
    return fail(fmt::format("Trop d'automatisations ({} au plus)", kMaxAutomations));
  // Holds views into the ids of `list`, which stays unchanged for the whole call.
  std::set<std::string_view> seen;
  for (auto& a : list) {
    if (auto r = check_id(a.id); !r) return r;
    if (!seen.insert(a.id).second) return fail("Automatisation en double");
    std::string_view name = trim_white_space(a.name);
    if (name.empty()) return fail("Donne un nom à l'automatisation");
    if (char_count(name) > kMaxNameChars)
      return fail(fmt::format("Nom trop long ({} caractères au plus)", kMaxNameChars));
    if (auto* s = std::get_if<ScheduleTrigger>(&a.trigger)) {
      if (!parse_schedule_time(s->time)) return fail(named(name, "heure invalide (HH:MM)"));
      bool days_ok = !s->days.empty();
      // Days must be non-empty and each one 0 through 6.
      for (auto d : s->days) days_ok = days_ok && d <= 6;
      if (!days_ok) return fail(named(name, "choisis au moins un jour"));
    } else if (auto* al = std::get_if<AlertTrigger>(&a.trigger)) {
      if (!rule_ids.count(al->rule_id)) return fail(named(name, "la règle d'alerte choisie n'existe plus"));
    }
    if (a.steps.empty()) return fail(named(name, "ajoute au moins une étape"));
    if (a.steps.size() > kMaxSteps) return fail(named(name, fmt::format("{} étapes au plus", kMaxSteps)));
    // Only under an alert trigger may a step leave its target unset.
    bool alert_trigger = std::holds_alternative<AlertTrigger>(a.trigger);
    for (std::size_t k = 0; k < a.steps.size(); ++k) {
      if (auto r = check_step(a.steps[k], alert_trigger, webhook_ids); !r)
        return fail(named(name, fmt::format("étape {} : {}", k + 1, r.error())));
    }
  }
  return {};
}

}  // namespace vorn
