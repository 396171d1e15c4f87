/*
 * Reads the panel's nests and their eggs into EggSummary records and answers them as one JSON
 * array. admin_eggs asks for the nest list, then, one request after another, for the eggs of each
 * nest with an unsigned id, their variables included. egg_from and egg_variable_from read each
 * reply through at and value_text, which turn missing or mistyped members into nullptr and then
 * empty text. So only a failed request, or an egg or nest without an id, changes the outcome. The
 * eggs are then sorted by nest and name and written with camelCase keys.
 */
#include "admin/eggs.h"

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "admin/request.h"
#include "api/records.h"
#include "api/request.h"

namespace vorn {

namespace {

using nlohmann::json;

// The member `key` of `v` when `v` is an object holding it; else nullptr (read as null).
const json* at(const json* v, const char* key) {
  // Accepting a null v lets calls nest, as in at(at(at(a, ...))): the first missing level makes
  // every later one nullptr.
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

// A missing member or anything is_u64 refuses reads as no id.
std::optional<std::uint64_t> unsigned_id(const json* v) {
  if (!v || !reply::is_u64(*v)) return std::nullopt;
  return v->get<std::uint64_t>();
}

// Used only for the nest list; the egg lists build their own query, which adds the include.
QueryPairs per_page() {
  return {{"per_page", "100"}};
}

}  // namespace

std::string value_text(const json* v) {
  // Example: 25565 gives "25565", true gives "true" and an object gives its compact text.
  if (!v || v->is_null()) return {};
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

std::vector<EggVariable> egg_variable_from(const json* data) {
  std::vector<EggVariable> out;
  // A missing or non-array data gives no variables rather than an error.
  if (!data || !data->is_array()) return out;
  for (const json& element : *data) {
    const json* a = at(&element, "attributes");
    if (!a || !a->is_object()) continue;
    const json* env = at(a, "env_variable");
    if (!env || !env->is_string()) continue;
    EggVariable v;
    v.name = value_text(at(a, "name"));
    v.description = value_text(at(a, "description"));
    v.env = env->get<std::string>();
    v.default_value = value_text(at(a, "default_value"));
    const json* editable = at(a, "user_editable");
    // Only a real boolean true counts; the string "true" or the number 1 reads as false.
    v.user_editable = editable && editable->is_boolean() && editable->get<bool>();
    v.rules = value_text(at(a, "rules"));
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<EggSummary> egg_from(const json& egg, std::uint64_t nest_id, const std::string& nest_name) {
  const json* a = at(&egg, "attributes");
  // When egg is no object, a is nullptr, the id is missing and the egg is skipped.
  auto id = unsigned_id(at(a, "id"));
  if (!id) return std::nullopt;
  EggSummary e;
  e.id = *id;
  e.nest_id = nest_id;
  e.nest_name = nest_name;
  e.name = value_text(at(a, "name"));
  e.description = value_text(at(a, "description"));
  e.startup = value_text(at(a, "startup"));
  // Only string images are kept, and the map orders their labels bytewise.
  if (const json* images = at(a, "docker_images"); images && images->is_object())
    for (const auto& [label, image] : images->items())
      if (image.is_string()) e.docker_images[label] = image.get<std::string>();
  std::string image = value_text(at(a, "docker_image"));
  // An egg with no image map but a docker_image uses that image as its own label.
  if (e.docker_images.empty() && !image.empty()) e.docker_images[image] = image;
  // Default: docker_image when given, else the first image in label order, else empty; e.g. images
  // {"b": x, "a": y} with no docker_image give y.
  e.docker_image = !image.empty()             ? image
                   : !e.docker_images.empty() ? e.docker_images.begin()->second
                                              : std::string();
  e.variables = egg_variable_from(at(at(at(a, "relationships"), "variables"), "data"));
  return e;
}

void sort_eggs(std::vector<EggSummary>& eggs) {
  std::stable_sort(eggs.begin(), eggs.end(), [](const EggSummary& x, const EggSummary& y) {
    if (int c = x.nest_name.compare(y.nest_name); c != 0) return c < 0;
    return x.name.compare(y.name) < 0;
  });
}

std::string eggs_json(const std::vector<EggSummary>& eggs) {
  // ordered_json keeps members in insertion order, so keys come out as written here rather than
  // sorted.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const EggSummary& e : eggs) {
    nlohmann::ordered_json images = nlohmann::ordered_json::object();
    for (const auto& [label, image] : e.docker_images) images[label] = image;
    nlohmann::ordered_json variables = nlohmann::ordered_json::array();
    for (const EggVariable& v : e.variables) {
      nlohmann::ordered_json o;
      o["name"] = v.name;
      o["description"] = v.description;
      o["env"] = v.env;
      o["defaultValue"] = v.default_value;
      o["userEditable"] = v.user_editable;
      o["rules"] = v.rules;
      variables.push_back(std::move(o));
    }
    nlohmann::ordered_json o;
    o["id"] = e.id;
    o["nestId"] = e.nest_id;
    o["nestName"] = e.nest_name;
    o["name"] = e.name;
    o["description"] = e.description;
    o["dockerImage"] = e.docker_image;
    o["dockerImages"] = std::move(images);
    o["startup"] = e.startup;
    o["variables"] = std::move(variables);
    out.push_back(std::move(o));
  }
  return out.dump();
}

Task<Result<std::string>> admin_eggs(const ApiClient& c) {
  // A failed nest request fails the whole call; a nest reply with no data array gives an empty
  // list.
  auto nests = co_await admin_request_json(c, get_request(application_url(c, "/nests"), per_page()));
  if (!nests) co_return std::move(nests).take_error();
  std::vector<EggSummary> eggs;
  const json* data = at(&*nests, "data");
  if (data && data->is_array()) {
    for (const json& nest : *data) {
      const json* attrs = at(&nest, "attributes");
      auto id = unsigned_id(at(attrs, "id"));
      // A nest without an unsigned id is skipped without a request.
      if (!id) continue;
      std::string nest_name = value_text(at(attrs, "name"));
      QueryPairs q{{"include", "variables"}, {"per_page", "100"}};
      // Nests are read in turn, each await finishing before the next; a failed egg request fails
      // the whole call and drops the eggs already read.
      auto list = co_await admin_request_json(
          c, get_request(application_url(c, fmt::format("/nests/{}/eggs", *id)), std::move(q)));
      if (!list) co_return std::move(list).take_error();
      const json* egg_data = at(&*list, "data");
      // A nest whose egg reply has no data array adds nothing.
      if (!egg_data || !egg_data->is_array()) continue;
      for (const json& egg : *egg_data)
        if (auto e = egg_from(egg, *id, nest_name)) eggs.push_back(std::move(*e));
    }
  }
  // Sorting here makes the order independent of the order of the nests in the reply.
  sort_eggs(eggs);
  co_return eggs_json(eggs);
}

}  // namespace vorn
