/*
 * Checks how a panel's shortcut book is read from its data file, validated and saved, both through
 * the store functions and through the get_shortcuts and save_shortcuts commands. Each test starts
 * with an empty data directory, writes raw file text with put when needed and compares against
 * exact JSON or error text. Most tests are driven by case tables, so one loop compares every
 * outcome, and the file read and the command must give the same answer.
 */
#include <gtest/gtest.h>

#include "store/shortcuts.h"
#include "store_fixture.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

class ShortcutsTest : public StoreTest {};

// The id is always "k1" and confirm is false; with the defaults the shortcut passes every check,
// so each case changes a single field.
Shortcut shortcut(std::string label = "Save", std::vector<std::string> commands = {"save-all"}) {
  return Shortcut{"k1", std::move(label), std::move(commands), false};
}

// Puts the whole list under one server id, "s1" unless another is given.
ShortcutBook book_of(std::vector<Shortcut> list, std::string server = "s1") {
  ShortcutBook b;
  b.servers[server] = std::move(list);
  return b;
}

// With no file on disk, the answer is an empty servers map rather than an error.
TEST_F(ShortcutsTest, NoFileIsAnEmptyBook) {
  Answer r = call("get_shortcuts", {{"panelId", "p1"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, R"({"servers":{}})");
}

// Rules shown by the cases: missing commands and confirm default to [] and false, and the unknown
// field "v" is dropped; a repeated server key keeps its last value; server keys come out in byte
// order, so "B" sorts before "a"; the sequence form gives a shortcut's fields as a four-element
// array in field order; broken input gives a prefixed message with the line and column.
TEST_F(ShortcutsTest, ReadingRules) {
  struct Case {
    std::string file;
    std::string outcome;
  } cases[] = {
      {"{}", R"({"servers":{}})"},
      {R"({"servers":{"s1":[{"id":"k","label":"L"}]},"v":2})",
       R"({"servers":{"s1":[{"id":"k","label":"L","commands":[],"confirm":false}]}})"},
      {R"({"servers":{"s1":[{"id":"a","label":"A"}],"s1":[]}})", R"({"servers":{"s1":[]}})"},
      {R"({"servers":{"b":[],"B":[],"a":[]}})", R"({"servers":{"B":[],"a":[],"b":[]}})"},
      {R"([{"s1":[["k","L",["say hi"],true]]}])",
       R"({"servers":{"s1":[{"id":"k","label":"L","commands":["say hi"],"confirm":true}]}})"},
      {"  ", "Raccourcis illisibles : EOF while parsing a value at line 1 column 2"},
      {R"({"servers":null})",
       "Raccourcis illisibles : invalid type: null, expected a map at line 1 column 16"},
      {R"({"servers":{"s1":null}})",
       "Raccourcis illisibles : invalid type: null, expected a sequence at line 1 column 22"},
      {R"({"servers":{},"servers":{}})",
       "Raccourcis illisibles : duplicate field `servers` at line 1 column 24"},
      {R"({"servers":{"s1":[["k"]]}})",
       "Raccourcis illisibles : invalid length 1, expected struct Shortcut with 4 elements at line 1 column "
       "24"},
      {R"({"servers":{"s1":[{"id":"k","label":"L","label":"M"}]}})",
       "Raccourcis illisibles : duplicate field `label` at line 1 column 48"},
      {R"({"servers":{"s1":[{"id":"k","label":"L","commands":"x"}]}})",
       "Raccourcis illisibles : invalid type: string \"x\", expected a sequence at line 1 column 55"},
      {R"(true)",
       "Raccourcis illisibles : invalid type: boolean `true`, expected struct ShortcutBook at line 1 column "
       "4"},
      {R"({"servers":{"s1":[1]}})",
       "Raccourcis illisibles : invalid type: integer `1`, expected struct Shortcut at line 1 column 20"},
  };
  // put overwrites the same file for each case, so a case never sees an earlier case's file.
  for (auto& c : cases) {
    put("shortcuts-p1.json", c.file);
    auto r = load_shortcuts(dir_, "p1");
    EXPECT_EQ(r ? shortcut_book_json(*r) : r.error(), c.outcome) << c.file;
    Answer a = call("get_shortcuts", {{"panelId", "p1"}});
    // A failed command carries its message as a JSON string in value(), while success carries
    // compact text.
    EXPECT_EQ(a.ok ? a.text : a.value().get<std::string>(), c.outcome) << c.file;
  }
}

// Shows the limits enforced by check_shortcuts. There are at most 1000 servers and 60 shortcuts
// per server, and ids with "/" or "_" are refused. A label must have 1 to 40 characters, counted
// as characters rather than bytes, and may not be blank. A shortcut has 1 to 20 commands, each on
// one line with no \n or \r (tabs pass), not blank, and at most 2000 characters.
TEST_F(ShortcutsTest, Checks) {
  ShortcutBook servers_1000, servers_1001;
  for (int i = 0; i < 1000; ++i) servers_1000.servers["s" + std::to_string(i)] = {};
  servers_1001 = servers_1000;
  servers_1001.servers["x"] = {};
  std::vector<std::string> twenty(20, "say hi"), twenty_one(21, "say hi");
  auto bad_id = shortcut();
  bad_id.id = "k_1";
  struct Case {
    ShortcutBook book;
    std::string message;
  } cases[] = {
      {servers_1000, ""},
      {servers_1001, "Trop de serveurs avec des raccourcis"},
      {book_of({}, "s/1"), "Identifiant invalide"},
      {book_of(std::vector<Shortcut>(60, shortcut())), ""},
      {book_of(std::vector<Shortcut>(61, shortcut(""))), "Trop de raccourcis pour un serveur (max 60)"},
      {book_of({bad_id}), "Identifiant invalide"},
      {book_of({shortcut("  ")}), "Le nom d'un raccourci doit faire 1 à 40 caractères"},
      {book_of({shortcut(repeat("é", 40))}), ""},
      {book_of({shortcut(repeat("é", 41))}), "Le nom d'un raccourci doit faire 1 à 40 caractères"},
      {book_of({shortcut("L", {})}), "Un raccourci contient 1 à 20 commandes"},
      {book_of({shortcut("L", twenty)}), ""},
      {book_of({shortcut("L", twenty_one)}), "Un raccourci contient 1 à 20 commandes"},
      {book_of({shortcut("L", {"   "})}), "Commande invalide (une ligne, 2000 caractères max)"},
      {book_of({shortcut("L", {std::string(2000, 'c')})}), ""},
      {book_of({shortcut("L", {repeat("é", 2000)})}), ""},
      {book_of({shortcut("L", {std::string(10, ' ') + std::string(1990, 'c') + " "})}),
       "Commande invalide (une ligne, 2000 caractères max)"},
      {book_of({shortcut("L", {"a\nb"})}), "Commande invalide (une ligne, 2000 caractères max)"},
      {book_of({shortcut("L", {"a\rb"})}), "Commande invalide (une ligne, 2000 caractères max)"},
      {book_of({shortcut("L", {"a\tb"})}), ""},
      {book_of({shortcut("L", {"ok", ""})}), "Commande invalide (une ligne, 2000 caractères max)"},
  };
  // i numbers the cases so that a failure names the row that broke.
  int i = 0;
  for (auto& c : cases) {
    auto r = check_shortcuts(c.book);
    EXPECT_EQ(r ? "" : r.error(), c.message) << "case " << i++;
  }
  // Servers are tested in ascending order of their identifiers.
  ShortcutBook two;
  two.servers["b"] = {shortcut("")};
  two.servers["A"] = {shortcut("L", {})};
  // Both servers are wrong, but "A" sorts before "b", so its commands error is the one reported.
  EXPECT_EQ(check_shortcuts(two).error(), "Un raccourci contient 1 à 20 commandes");
}

// Saving answers "null" and writes the file with two-space indents and servers in key order, and
// the label " Save " keeps its spaces. get_shortcuts gives the same content in compact form.
TEST_F(ShortcutsTest, SaveWritesThePrettyFileAndGetAnswersTheCompactOne) {
  json book = {{"servers",
                {{"b", json::array()},
                 {"A",
                  {{{"id", "k1"},
                    {"label", " Save "},
                    {"commands", {"save-all", "say \"done\""}},
                    {"confirm", true}}}}}}};
  Answer r = call("save_shortcuts", {{"panelId", "p1"}, {"book", book}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(get("shortcuts-p1.json"), R"({
  "servers": {
    "A": [
      {
        "id": "k1",
        "label": " Save ",
        "commands": [
          "save-all",
          "say \"done\""
        ],
        "confirm": true
      }
    ],
    "b": []
  }
})");
  EXPECT_EQ(
      call("get_shortcuts", {{"panelId", "p1"}}).text,
      R"({"servers":{"A":[{"id":"k1","label":" Save ","commands":["save-all","say \"done\""],"confirm":true}],"b":[]}})");
  auto again = load_shortcuts(dir_, "p1");
  ASSERT_TRUE(again);
  // Rendering the reloaded book as file text gives the saved bytes exactly, so the file format
  // survives a load and save.
  EXPECT_EQ(shortcut_book_file_text(*again), get("shortcuts-p1.json"));
}

// The panel id "p 1" gives the id error with an empty book, but the shortcut count error with 61
// shortcuts, so the book is checked before the panel id. A missing commands field defaults and
// then fails the check, while a missing id fails decoding.
TEST_F(ShortcutsTest, RefusedSavesWriteNothing) {
  json sixty_one = json::array();
  for (int i = 0; i < 61; ++i) sixty_one.push_back({{"id", "k"}, {"label", "L"}, {"commands", {"c"}}});
  struct Case {
    json args;
    std::string message;
  } cases[] = {
      {{{"panelId", "p 1"}, {"book", json::object()}}, "Identifiant invalide"},
      {{{"panelId", "p 1"}, {"book", {{"servers", {{"s1", sixty_one}}}}}},
       "Trop de raccourcis pour un serveur (max 60)"},
      {{{"panelId", "p1"}, {"book", {{"servers", {{"s1", {{{"id", "k"}, {"label", "L"}}}}}}}}},
       "Un raccourci contient 1 à 20 commandes"},
      {{{"panelId", "p1"}, {"book", {{"servers", {{"s1", {{{"label", "L"}}}}}}}}},
       "invalid args `book` for command `save_shortcuts`: missing field `id`"},
      {{{"panelId", "p1"}, {"book", {{"servers", {{"s1", nullptr}}}}}},
       "invalid args `book` for command `save_shortcuts`: invalid type: null, expected a sequence"},
      {{{"panelId", 1}, {"book", json::object()}},
       "invalid args `panelId` for command `save_shortcuts`: invalid type: integer `1`, expected a string"},
  };
  for (auto& c : cases) {
    Answer r = call("save_shortcuts", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), c.message) << c.args.dump();
  }
  // The data directory was never created, so none of the refused saves wrote anything.
  EXPECT_FALSE(std::filesystem::exists(dir_));
  EXPECT_EQ(call("get_shortcuts", {{"panelId", ""}}).value(), "Identifiant invalide");
}

}  // namespace
