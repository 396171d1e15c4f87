// The new-server form: how it is read, its checks in order (the first failure wins) and the exact request
// body.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "admin/servers.h"
#include "util/json_read.h"

using namespace vorn;
using nlohmann::json;

namespace {

json valid_form() {
  // A form that passes both reading and checking, with every optional key left out.
  return json{{"name", "Survie"},
              {"userId", 3},
              {"eggId", 5},
              {"dockerImage", "ghcr.io/pterodactyl/yolks:java_17"},
              {"startup", "java -jar server.jar"},
              {"memoryMb", 2048},
              {"diskMb", 10240},
              {"cpuPct", 100},
              {"allocationId", 7}};
}

Result<NewServer> read(const json& form) {
  return read_value_as<NewServer>(form, read_new_server);
}

// Repeats s n times; any n of zero or less gives "".
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NewServerForm, ReadingRefusesNullsAndWrongTypes) {
  // Each fault names the missing field, or the found value and the expected type; an explicit null
  // description is refused rather than defaulted, databases of 2^32 exceed u32, and swapMb of 2^63
  // exceeds i64.
  ASSERT_TRUE(read(valid_form()));
  struct Case {
    const char* key;
    json value;  // null value with `remove`: the key is left out
    bool remove;
    const char* fault;
  } cases[] = {
      {"name", nullptr, true, "missing field `name`"},
      {"allocationId", nullptr, true, "missing field `allocationId`"},
      {"description", nullptr, false, "invalid type: null, expected a string"},
      {"userId", -1, false, "invalid value: integer `-1`, expected u64"},
      {"memoryMb", 1.5, false, "invalid type: floating point `1.5`, expected u64"},
      {"databases", 4294967296ull, false, "invalid value: integer `4294967296`, expected u32"},
      {"swapMb", 9223372036854775808ull, false, "invalid value: integer `9223372036854775808`, expected i64"},
      {"swapMb", "-1", false, "invalid type: string \"-1\", expected i64"},
      {"environment", json{{"PORT", 25565}}, false, "invalid type: integer `25565`, expected a string"},
      {"extraAllocations", json::array({1, -2}), false, "invalid value: integer `-2`, expected u64"},
      {"startOnCompletion", "yes", false, "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    // Each case changes one key of a fresh valid form.
    json form = valid_form();
    if (c.remove)
      form.erase(c.key);
    else
      form[c.key] = c.value;
    auto r = read(form);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), c.fault) << c.key;
  }
}

TEST(NewServerForm, DefaultsOfAbsentKeys) {
  // Absent optional keys default: an empty description, swap 0, io 500, databases 0, no extras, no
  // variables, and start on completion true; unknown keys are ignored.
  json form = valid_form();
  form["unknown"] = "ignored";
  auto s = read(form);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->description, "");
  EXPECT_EQ(s->swap_mb, 0);
  EXPECT_EQ(s->io, 500u);
  EXPECT_EQ(s->databases, 0u);
  EXPECT_TRUE(s->extra_allocations.empty());
  EXPECT_TRUE(s->environment.empty());
  EXPECT_TRUE(s->start_on_completion);
}

// check_new_server reports only the first failing check; these cases show the name checked before
// the owner and swap before memory.
TEST(NewServerForm, ChecksInOrder) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    const char* message;  // nullptr: passes
  } cases[] = {
      {"valid", [](json&) {}, nullptr},
      {"blank name", [](json& f) { f["name"] = " \t\u3000"; }, "Donne un nom au serveur"},
      {"blank name and no owner",
       [](json& f) {
         // Both the name and the owner are bad; only the name message appears.
         f["name"] = "";
         f["userId"] = 0;
       },
       "Donne un nom au serveur"},
      {"191 characters with spaces", [](json& f) { f["name"] = "  " + repeat("é", 191) + "  "; }, nullptr},
      {"192 characters", [](json& f) { f["name"] = repeat("é", 192); },
       "Nom trop long (191 caractères au plus)"},
      {"1000 characters around spaces", [](json& f) { f["description"] = " " + repeat("d", 998) + " "; },
       nullptr},
      {"1001 characters, last a space", [](json& f) { f["description"] = repeat("d", 1000) + " "; },
       "Description trop longue"},
      {"no owner", [](json& f) { f["userId"] = 0; }, "Choisis le propriétaire du serveur"},
      {"no egg", [](json& f) { f["eggId"] = 0; }, "Choisis un egg"},
      {"blank image", [](json& f) { f["dockerImage"] = "  "; }, "Image Docker invalide"},
      {"image with a space", [](json& f) { f["dockerImage"] = "java 17"; }, "Image Docker invalide"},
      {"image with a no-break space", [](json& f) { f["dockerImage"] = "java\u00a017"; },
       "Image Docker invalide"},
      {"image with spaces around", [](json& f) { f["dockerImage"] = "  java:17 "; }, nullptr},
      {"blank start-up", [](json& f) { f["startup"] = "\n"; }, "La commande de démarrage est vide"},
      {"no main address", [](json& f) { f["allocationId"] = 0; },
       "Choisis l'adresse principale (allocation libre du nœud)"},
      {"main address among extras",
       [](json& f) {
         // The extras {8, 7} hold the main allocation 7.
         f["extraAllocations"] = {8, 7};
       },
       "L'adresse principale est aussi dans les adresses supplémentaires"},
      {"repeated extras",
       [](json& f) {
         // Repeated extras pass the check.
         f["extraAllocations"] = {8, 8};
       },
       nullptr},
      {"swap -1", [](json& f) { f["swapMb"] = -1; }, nullptr},
      {"swap -2", [](json& f) { f["swapMb"] = -2; },
       "Swap : -1 (illimité), 0 (désactivé) ou une taille en Mo"},
      {"io 9", [](json& f) { f["io"] = 9; }, "Poids E/S entre 10 et 1000"},
      {"io 10", [](json& f) { f["io"] = 10; }, nullptr},
      {"io 1000", [](json& f) { f["io"] = 1000; }, nullptr},
      {"io 1001", [](json& f) { f["io"] = 1001; }, "Poids E/S entre 10 et 1000"},
      {"memory 0", [](json& f) { f["memoryMb"] = 0; }, nullptr},
      {"memory 1", [](json& f) { f["memoryMb"] = 1; }, "Mémoire : 64 Mo au moins (ou 0 pour illimité)"},
      {"memory 63", [](json& f) { f["memoryMb"] = 63; }, "Mémoire : 64 Mo au moins (ou 0 pour illimité)"},
      {"memory 64", [](json& f) { f["memoryMb"] = 64; }, nullptr},
      {"swap before memory",
       [](json& f) {
         f["memoryMb"] = 1;
         f["swapMb"] = -5;
       },
       "Swap : -1 (illimité), 0 (désactivé) ou une taille en Mo"},
      {"variable starting with a digit",
       [](json& f) {
         // A variable name may begin with a digit.
         f["environment"] = {{"1_PORT", "1"}};
       },
       nullptr},
      {"two bad variables",
       [](json& f) {
         // The environment is a JSON object, so its keys run in byte order: "B-Y" comes before
         // "b-x" and is the one reported.
         f["environment"] = {{"b-x", "1"}, {"B-Y", ""}, {"OK", "x"}};
       },
       "Variable « B-Y » invalide"},
      {"empty variable name",
       [](json& f) {
         f["environment"] = {{"", "1"}};
       },
       "Variable «  » invalide"},
      {"accented variable name",
       [](json& f) {
         f["environment"] = {{"ÉTÉ", "1"}};
       },
       "Variable « ÉTÉ » invalide"},
  };
  // Every case must read; only the result of the check differs.
  for (const Case& c : cases) {
    json form = valid_form();
    c.change(form);
    auto s = read(form);
    ASSERT_TRUE(s) << c.what << ": " << s.error();
    auto r = check_new_server(*s);
    if (!c.message) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.message) << c.what;
    }
  }
}

// new_server_body trims the name, description, image and start-up but leaves variable values as
// given; extras go under "additional" in their given order, duplicates kept, and every key is
// written sorted (EULA before SERVER_JARFILE).
TEST(NewServerForm, BodyIsSortedAndTrimmed) {
  json form = valid_form();
  form["name"] = "  Survie  ";
  form["description"] = "  Monde principal ";
  form["dockerImage"] = " java:17 ";
  form["startup"] = "  java -jar {{SERVER_JARFILE}}  ";
  form["environment"] = {{"SERVER_JARFILE", " server.jar "}, {"EULA", "true"}};
  form["swapMb"] = -1;
  form["extraAllocations"] = {9, 8, 9};
  form["startOnCompletion"] = false;
  form["backups"] = 2;
  auto s = read(form);
  ASSERT_TRUE(s);
  EXPECT_EQ(
      new_server_body(*s).dump(),
      R"({"allocation":{"additional":[9,8,9],"default":7},"description":"Monde principal",)"
      R"("docker_image":"java:17","egg":5,"environment":{"EULA":"true","SERVER_JARFILE":" server.jar "},)"
      R"("feature_limits":{"allocations":0,"backups":2,"databases":0},)"
      R"("limits":{"cpu":100,"disk":10240,"io":500,"memory":2048,"swap":-1},"name":"Survie",)"
      R"("start_on_completion":false,"startup":"java -jar {{SERVER_JARFILE}}","user":3})");

  // With no extras, "additional" is left out, and swap defaults to 0.
  auto plain = read(valid_form());
  ASSERT_TRUE(plain);
  EXPECT_EQ(
      new_server_body(*plain).dump(),
      R"({"allocation":{"default":7},"description":"","docker_image":"ghcr.io/pterodactyl/yolks:java_17",)"
      R"("egg":5,"environment":{},"feature_limits":{"allocations":0,"backups":0,"databases":0},)"
      R"("limits":{"cpu":100,"disk":10240,"io":500,"memory":2048,"swap":0},"name":"Survie",)"
      R"("start_on_completion":true,"startup":"java -jar server.jar","user":3})");
}

}  // namespace
