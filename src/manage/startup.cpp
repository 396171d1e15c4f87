/*
 * Reads and changes a server's start-up settings. Variables are read strictly, one item text at a
 * time, cut out by member_text and element_texts. The command and the image list come from a
 * lenient parse of the same reply, and startup_info_json stitches both into one object. The
 * setters check their input locally before sending, and the variable setter reads back the panel's
 * echo of the variable.
 */
#include "manage/startup.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "api/records.h"
#include "api/request.h"
#include "manage/reply_text.h"
#include "manage/request.h"
#include "util/json_read.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxKey = 191;
constexpr std::size_t kMaxValue = 10000;
constexpr std::size_t kMaxImage = 191;
constexpr const char* kUnexpected = "Réponse inattendue du panel";

// Only env_variable is required; every other member keeps its default when absent.
VariableAttrs read_variable(JsonIn& in) {
  VariableAttrs v;
  read_struct(in, "VariableAttrs",
              {{"name", false, [&](JsonIn& j) { v.name = j.string(); }},
               {"description", false, [&](JsonIn& j) { v.description = j.string(); }},
               {"env_variable", true, [&](JsonIn& j) { v.env_variable = j.string(); }},
               {"default_value", false, [&](JsonIn& j) { v.default_value = j.opt_string(); }},
               {"server_value", false, [&](JsonIn& j) { v.server_value = j.opt_string(); }},
               {"is_editable", false, [&](JsonIn& j) { v.is_editable = j.boolean(); }},
               {"rules", false, [&](JsonIn& j) { v.rules = j.string(); }}});
  return v;
}

VariableAttrs read_variable_item(JsonIn& in) {
  VariableAttrs v;
  // A variable comes wrapped as an item whose attributes member is required.
  read_struct(in, "Item", {{"attributes", true, [&](JsonIn& j) { v = read_variable(j); }}});
  return v;
}

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const nlohmann::json* text_member(const nlohmann::json* o, const char* key) {
  if (!o || !o->is_object()) return nullptr;
  const nlohmann::json* v = reply::member(*o, key);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

std::optional<VariableAttrs> variable_item_from(std::string_view text) {
  auto v = read_text_as<VariableAttrs>(text, read_variable_item);
  if (!v) return std::nullopt;
  return std::move(v).value();
}

void variable_json(const VariableAttrs& v, std::string& out) {
  nlohmann::ordered_json o;
  o["name"] = v.name;
  o["description"] = v.description;
  o["envVariable"] = v.env_variable;
  o["defaultValue"] = v.default_value.value_or("");
  o["serverValue"] = v.server_value.value_or("");
  o["isEditable"] = v.is_editable;
  o["rules"] = v.rules;
  out += o.dump();
}

std::string startup_info_json(std::string_view reply) {
  std::string out = R"({"variables":[)";
  bool first = true;
  if (auto data = member_text(reply, "data")) {
    for (std::string_view element : element_texts(*data)) {
      auto v = variable_item_from(element);
      // An unreadable variable is left out rather than failing the whole reply.
      if (!v) continue;
      if (!first) out += ',';
      first = false;
      variable_json(*v, out);
    }
  }
  out += ']';

  // The reply is parsed a second time without exceptions. On invalid text the tree is discarded,
  // every lookup below finds nothing, and the command, raw command and images come out empty.
  nlohmann::json tree = nlohmann::json::parse(reply, nullptr, false);
  const nlohmann::json* meta = tree.is_object() ? reply::member(tree, "meta") : nullptr;
  const nlohmann::json* command = text_member(meta, "startup_command");
  const nlohmann::json* raw = text_member(meta, "raw_startup_command");
  // Images by name in byte order, whatever order the panel gave.
  std::map<std::string, std::string> images;
  const nlohmann::json* offered = meta && meta->is_object() ? reply::member(*meta, "docker_images") : nullptr;
  if (offered && offered->is_object())
    for (const auto& [name, image] : offered->items())
      if (image.is_string()) images[name] = image.get<std::string>();

  nlohmann::ordered_json rest;
  rest["command"] = command ? command->get<std::string>() : std::string();
  rest["rawCommand"] = raw ? raw->get<std::string>() : std::string();
  nlohmann::ordered_json images_json = nlohmann::ordered_json::object();
  for (auto& [name, image] : images) images_json[name] = image;
  rest["dockerImages"] = std::move(images_json);
  std::string tail = rest.dump();  // {"command":…}
  out += ',';
  // This drops the opening brace of tail, so its members continue the object begun with variables,
  // as in {"variables":[…],"command":…}.
  out.append(tail, 1, std::string::npos);
  return out;
}

Task<Result<std::string>> startup_get(const ApiClient& c, std::string_view identifier) {
  auto url = server_url(c, identifier, "/startup");
  if (!url) co_return std::move(url).take_error();
  auto reply = co_await manage_request_text(c, get_request(std::move(url).value()));
  if (!reply) co_return std::move(reply).take_error();
  co_return startup_info_json(*reply);
}

Task<Result<std::string>> startup_set_variable(const ApiClient& c, std::string_view identifier,
                                               std::string_view key, std::string_view value) {
  auto url = server_url(c, identifier, "/startup/variable");
  if (!url) co_return std::move(url).take_error();
  // The key is checked after the URL is built, so a bad identifier is reported before a bad key.
  if (key.empty() || key.size() > kMaxKey || !std::all_of(key.begin(), key.end(), key_char))
    co_return fail("Nom de variable invalide");
  // The value may be empty; only its length is bounded.
  if (value.size() > kMaxValue) co_return fail("Valeur trop longue");
  nlohmann::json body{{"key", std::string(key)}, {"value", std::string(value)}};
  auto reply = co_await manage_request_text(c, json_request("PUT", std::move(url).value(), body));
  if (!reply) co_return std::move(reply).take_error();
  // The panel has changed the value even when its reply cannot be read.
  auto v = variable_item_from(*reply);
  if (!v) co_return fail(kUnexpected);
  std::string out;
  variable_json(*v, out);
  co_return out;
}

Task<Result<void>> startup_set_image(const ApiClient& c, std::string_view identifier, std::string_view image) {
  auto url = server_url(c, identifier, "/settings/docker-image");
  if (!url) co_return std::move(url).take_error();
  // For example, "img:1" passes, while "" or a name containing a space fails.
  if (image.empty() || image.size() > kMaxImage || has_white_space(image)) co_return fail("Image Docker invalide");
  nlohmann::json body{{"docker_image", std::string(image)}};
  co_return co_await manage_request(c, json_request("PUT", std::move(url).value(), body));
}

}  // namespace vorn
