// Eggs: tolerant reading of every field, images and variables, the sort, and the requests against the fake
// panel's nests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/eggs.h"
#include "admin/request.h"
#include "api/api_support.h"
#include "support/await.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

json egg_json(const json& attributes) {
  return json{{"object", "egg"}, {"attributes", attributes}};
}

// Reads the attributes as an egg of nest 1 with a fixed nest name; a refused egg adds a test
// failure with the attributes dump and returns a default EggSummary, so the test goes on instead
// of reading an empty value.
EggSummary egg(const json& attributes) {
  auto e = egg_from(egg_json(attributes), 1, "Minecraft");
  EXPECT_TRUE(e.has_value()) << attributes.dump();
  return e.value_or(EggSummary{});
}

// value_text gives strings unquoted, numbers and booleans as their JSON text, arrays and objects
// as compact dumps, and empty text for both a JSON null and a null pointer.
TEST(AdminEggs, ValueText) {
  json v = json::parse(R"({"s":"text","n":25565,"f":1.5,"b":true,"z":null,"a":[1,"x"],"o":{"k":1}})");
  EXPECT_EQ(value_text(&v["s"]), "text");
  EXPECT_EQ(value_text(&v["n"]), "25565");
  EXPECT_EQ(value_text(&v["f"]), "1.5");
  EXPECT_EQ(value_text(&v["b"]), "true");
  EXPECT_EQ(value_text(&v["z"]), "");
  EXPECT_EQ(value_text(nullptr), "");
  EXPECT_EQ(value_text(&v["a"]), R"([1,"x"])");
  EXPECT_EQ(value_text(&v["o"]), R"({"k":1})");
}

TEST(AdminEggs, Images) {
  // With only docker_image given, the image map is built with one entry that maps the image to
  // itself.
  EggSummary only = egg({{"id", 1}, {"docker_image", "java:17"}});
  EXPECT_EQ(only.docker_image, "java:17");
  EXPECT_EQ(only.docker_images, (std::map<std::string, std::string>{{"java:17", "java:17"}}));

  // An empty docker_image takes the value of the first key in map order: "a Java 21" sorts before
  // "b Java 17", so "j21" is chosen even though it is listed second.
  EggSummary two =
      egg({{"id", 1}, {"docker_image", ""}, {"docker_images", {{"b Java 17", "j17"}, {"a Java 21", "j21"}}}});
  EXPECT_EQ(two.docker_image, "j21");
  EXPECT_EQ(two.docker_images.size(), 2u);

  // A non-empty docker_image is kept even when it is not among the map's values, and the given map
  // is kept as it is.
  EggSummary given = egg({{"id", 1}, {"docker_image", "custom"}, {"docker_images", {{"Java", "j17"}}}});
  EXPECT_EQ(given.docker_image, "custom");
  EXPECT_EQ(given.docker_images, (std::map<std::string, std::string>{{"Java", "j17"}}));

  // With no image fields, both the image and the map stay empty.
  EggSummary none = egg({{"id", 1}});
  EXPECT_EQ(none.docker_image, "");
  EXPECT_TRUE(none.docker_images.empty());

  // A map holding a non-string value (8) is not kept; the result is the same self-mapping as when
  // only docker_image is given.
  EggSummary numbers = egg({{"id", 1}, {"docker_image", "java:8"}, {"docker_images", {{"Java", 8}}}});
  EXPECT_EQ(numbers.docker_images, (std::map<std::string, std::string>{{"java:8", "java:8"}}));
  // Keys compare by bytes: "Z" (0x5A) is below "a" (0x61), so "Z" comes first and "upper" is
  // chosen.
  EggSummary upper = egg({{"id", 1}, {"docker_images", {{"a", "lower"}, {"Z", "upper"}}}});
  EXPECT_EQ(upper.docker_image, "upper");
}

TEST(AdminEggs, VariablesAndTexts) {
  // Only the first and fifth entries carry a string env_variable; entries with no env, a null env,
  // null attributes or no object at all are dropped.
  json vars = json::array({
      json{{"attributes",
            {{"name", "Port"},
             {"env_variable", "PORT"},
             {"default_value", 25565},
             {"user_editable", 1},
             {"rules", "required|integer"}}}},
      json{{"attributes", {{"name", "No env"}}}},
      json{{"attributes", {{"name", "Null env"}, {"env_variable", nullptr}}}},
      json{{"attributes", nullptr}},
      json{{"attributes",
            {{"env_variable", "EULA"},
             {"default_value", nullptr},
             {"user_editable", true},
             {"description", "Accept"}}}},
      "not an object",
  });
  EggSummary e = egg({{"id", 9},
                      {"name", "Paper"},
                      {"description", nullptr},
                      {"startup", "java -jar {{SERVER_JARFILE}}"},
                      {"relationships", {{"variables", {{"object", "list"}, {"data", vars}}}}}});
  // The two kept variables stay in input order.
  ASSERT_EQ(e.variables.size(), 2u);
  EXPECT_EQ(e.variables[0].env, "PORT");
  EXPECT_EQ(e.variables[0].default_value, "25565");
  // A user_editable of 1 reads as false; only a JSON true marks a variable editable.
  EXPECT_FALSE(e.variables[0].user_editable);
  EXPECT_EQ(e.variables[1].env, "EULA");
  // A null default_value gives empty text, while the number 25565 above became "25565", as
  // value_text does.
  EXPECT_EQ(e.variables[1].default_value, "");
  EXPECT_TRUE(e.variables[1].user_editable);
  EXPECT_EQ(e.description, "");
  // eggs_json writes camelCase keys in a fixed order; a variable's missing name, description and
  // rules print as "", and an egg with no image prints "" and an empty dockerImages object.
  EXPECT_EQ(eggs_json({e}),
            R"([{"id":9,"nestId":1,"nestName":"Minecraft","name":"Paper","description":"","dockerImage":"",)"
            R"("dockerImages":{},"startup":"java -jar {{SERVER_JARFILE}}","variables":[)"
            R"({"name":"Port","description":"","env":"PORT","defaultValue":"25565","userEditable":false,)"
            R"("rules":"required|integer"},{"name":"","description":"Accept","env":"EULA","defaultValue":"",)"
            R"("userEditable":true,"rules":""}]}])");

  // Without relationships, or with something else there: no variables.
  EXPECT_TRUE(egg({{"id", 1}}).variables.empty());
  // A variables data that is not an array gives no variables rather than a refusal.
  EXPECT_TRUE(egg({{"id", 1}, {"relationships", {{"variables", {{"data", "x"}}}}}}).variables.empty());

  // No unsigned id: left out.
  for (json id : {json("1"), json(-1), json(1.5), json(nullptr)})
    EXPECT_FALSE(egg_from(egg_json({{"id", id}}), 1, "n")) << id.dump();
  // A top-level array has no attributes envelope, so egg_from gives no value.
  EXPECT_FALSE(egg_from(json::array(), 1, "n"));
}

// sort_eggs orders by nest name, then by egg name, both compared as raw bytes, and keeps input
// order where both are equal.
TEST(AdminEggs, SortIsStableByteOrder) {
  auto make = [](const char* nest, const char* name, std::uint64_t id) {
    EggSummary e;
    e.nest_name = nest;
    e.name = name;
    e.id = id;
    return e;
  };
  // Traced: "" < "Mine" < "Minecraft" < "a" < "b", since a prefix sorts first and 'M' (0x4D) is
  // below 'a'; within "Minecraft", name "a" (id 4) precedes "b" (id 3); the two ("a","z") eggs
  // keep their order, 2 then 5.
  std::vector<EggSummary> eggs{make("b", "x", 1),         make("a", "z", 2), make("Minecraft", "b", 3),
                               make("Minecraft", "a", 4), make("a", "z", 5), make("", "q", 6),
                               make("Mine", "z", 7)};
  sort_eggs(eggs);
  std::vector<std::uint64_t> ids;
  for (auto& e : eggs) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{6, 7, 4, 3, 2, 5, 1}));
}

// id and name take any JSON so that nests with wrong types can be listed.
json nest(json id, json name) {
  return json{{"id", id}, {"name", name}};
}

TEST(AdminEggs, RequestsPerNest) {
  FakePanel fake;
  // Nest "x" has no numeric id and is skipped; the null name of nest 1 reads as "" and the number
  // 5 as "5".
  fake.set("nests", json::array({nest(2, "Source"), nest("x", "Skipped"), nest(1, nullptr), nest(3, 5)}));
  json var = json{{"object", "egg_variable"}, {"attributes", {{"name", "Port"}, {"env_variable", "PORT"}}}};
  // The fake keys eggs by nest id written as text; the egg without an id is dropped.
  fake.set("eggs", json{{"1", json::array({json{{"id", 10}, {"name", "Zed"}}})},
                        {"2", json::array({json{{"id", 21},
                                                {"name", "Rust"},
                                                {"relationships", {{"variables", {{"data", {var}}}}}}},
                                           json{{"id", 20}, {"name", "Garry"}}, json{{"name", "No id"}}})},
                        {"3", json::array({json{{"id", 30}, {"name", "Five"}}})}});
  ApiClient c = api_for(fake, FakePanel::kAdminKey);
  // admin_eggs asks for the nests first, then for each usable nest's eggs in reply order (2, 1,
  // 3), and sorts the combined eggs before writing them.
  auto r = await_task(admin_eggs(c));
  ASSERT_TRUE(r) << r.error();
  json eggs = json::parse(*r);
  // Traced order: egg 10 in nest "", egg 30 in nest "5", then "Garry" and "Rust" in "Source".
  ASSERT_EQ(eggs.size(), 4u);
  EXPECT_EQ(eggs[0]["nestName"], "");
  EXPECT_EQ(eggs[0]["id"], 10);
  EXPECT_EQ(eggs[1]["nestName"], "5");
  EXPECT_EQ(eggs[2]["name"], "Garry");
  EXPECT_EQ(eggs[3]["name"], "Rust");
  EXPECT_EQ(eggs[3]["variables"][0]["env"], "PORT");
  auto log = fake.requests();
  // One request for the nests plus one per kept nest: four in all, none for nest "x".
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].target, "/api/application/nests?per_page=100");
  EXPECT_EQ(log[1].target, "/api/application/nests/2/eggs?include=variables&per_page=100");
  EXPECT_EQ(log[2].target, "/api/application/nests/1/eggs?include=variables&per_page=100");
  EXPECT_EQ(log[3].target, "/api/application/nests/3/eggs?include=variables&per_page=100");

  // A 404 on the second nest fails the whole command; later nests are not asked.
  fake.set("routes", json::array({json{{"path", "/api/application/nests/1/eggs"}, {"status", 404}}}));
  // Clearing the log makes the following count cover only the failing run.
  fake.clear_requests();
  r = await_task(admin_eggs(c));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kAdminNotFound);
  // Nests, nest 2 and nest 1 were asked; nest 3 was never reached.
  EXPECT_EQ(fake.requests().size(), 3u);

  // Replies for the nests list: an object without data, empty data, a bare array and plain text
  // each give an empty list "[]", while an empty raw body or a 401 fails.
  struct Case {
    json route;
    const char* answer;
  } cases[] = {
      {json{{"body", json::object()}}, "[]"}, {json{{"body", json{{"data", json::array()}}}}, "[]"},
      {json{{"body", json::array()}}, "[]"},  {json{{"body", "text"}}, "[]"},
      {json{{"raw", ""}}, nullptr},           {json{{"status", 401}}, nullptr},
  };
  for (const Case& k : cases) {
    // Copying the route lets each case add the path without changing the table.
    json route = k.route;
    route["path"] = "/api/application/nests";
    fake.set("routes", json::array({route}));
    r = await_task(admin_eggs(c));
    if (k.answer) {
      ASSERT_TRUE(r) << route.dump() << r.error();
      EXPECT_EQ(*r, k.answer);
    } else {
      EXPECT_FALSE(r);
    }
  }
  fake.set("routes", json::array({json{{"path", "/api/application/nests"}, {"raw", ""}}}));
  // An empty raw body fails with the unreadable-reply message.
  EXPECT_EQ(await_task(admin_eggs(c)).error(), "Réponse illisible : error decoding response body");
  fake.set("routes", json::array({json{{"path", "/api/application/nests"}, {"status", 403}}}));
  // A 403 on the nests list gives the key-refused message.
  EXPECT_EQ(await_task(admin_eggs(c)).error(), kAdminRefused);
}

}  // namespace
