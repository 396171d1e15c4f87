/*
 * Checks how a panel's folder layout is read from, checked against and written to layout-p1.json,
 * both through the fixture's command dispatcher and through load_layout, check_layout and the text
 * writers directly. Reading takes an object or an array form, fills absent fields with defaults,
 * drops unknown keys and prefixes every read error with the same heading. save_layout writes an
 * indented file while get_layout answers the compact form, and any refused save leaves the
 * directory untouched.
 */
#include <gtest/gtest.h>

#include "store/layout.h"
#include "store_fixture.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

class LayoutTest : public StoreTest {};

// Builds a folder with id "f1", not collapsed, no servers and no color, in that field order; only
// the name varies between cases.
Folder folder(std::string name = "F") {
  return Folder{"f1", std::move(name), false, {}, std::nullopt};
}

// A missing file is not an error: the empty layout is answered and get_layout creates no file.
TEST_F(LayoutTest, NoFileIsAnEmptyLayout) {
  Answer r = call("get_layout", {{"panelId", "p1"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, R"({"folders":[],"hidden":[]})");
  EXPECT_FALSE(exists("layout-p1.json"));
}

// Each case writes the file and reads it both through load_layout and through get_layout, which
// must agree; the command answers a failure as a JSON string holding the same message. A folder in
// array form needs at least id and name, so ["f1"] fails with length 1 while ["f1","N"] reads with
// defaults, and names are kept untrimmed.
TEST_F(LayoutTest, ReadingRules) {
  struct Case {
    std::string file;
    std::string outcome;  // the compact form read, or the message
  } cases[] = {
      {"{}", R"({"folders":[],"hidden":[]})"},
      {R"({"folders":[{"id":"f1","name":" Prod "}],"x":1})",
       R"({"folders":[{"id":"f1","name":" Prod ","collapsed":false,"servers":[],"color":null}],"hidden":[]})"},
      {R"([[["f1","N",true,["s 1"],"#abcdef"]],["h"]])",
       R"({"folders":[{"id":"f1","name":"N","collapsed":true,"servers":["s 1"],"color":"#abcdef"}],"hidden":["h"]})"},
      {R"({"folders":[["f1","N"]]})",
       R"({"folders":[{"id":"f1","name":"N","collapsed":false,"servers":[],"color":null}],"hidden":[]})"},
      {"", "Organisation illisible : EOF while parsing a value at line 1 column 0"},
      {" \n\t", "Organisation illisible : EOF while parsing a value at line 2 column 1"},
      {R"({"folders":null})",
       "Organisation illisible : invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"hidden":null})",
       "Organisation illisible : invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"folders":[["f1"]]})",
       "Organisation illisible : invalid length 1, expected struct Folder with 5 elements at line 1 column "
       "19"},
      {R"({"folders":[["f1","N",false,[],null,1]]})",
       "Organisation illisible : trailing characters at line 1 column 37"},
      {R"({"folders":[{"id":"f1"}]})", "Organisation illisible : missing field `name` at line 1 column 24"},
      {R"({"folders":[{"id":"f1","name":"N","collapsed":null}]})",
       "Organisation illisible : invalid type: null, expected a boolean at line 1 column 51"},
      {R"({"folders":[{"id":"f1","name":"N","color":5}]})",
       "Organisation illisible : invalid type: integer `5`, expected a string at line 1 column 44"},
      {R"({"folders":[],"folders":[]})",
       "Organisation illisible : duplicate field `folders` at line 1 column 24"},
      {R"("layout")",
       "Organisation illisible : invalid type: string \"layout\", expected struct Layout at line 1 column 8"},
      {R"({"folders":[7]})",
       "Organisation illisible : invalid type: integer `7`, expected struct Folder at line 1 column 14"},
      {"{}{}", "Organisation illisible : trailing characters at line 1 column 3"},
  };
  for (auto& c : cases) {
    // Each round overwrites the same file, so no case depends on the one before.
    put("layout-p1.json", c.file);
    auto r = load_layout(dir_, "p1");
    EXPECT_EQ(r ? layout_json(*r) : r.error(), c.outcome) << c.file;
    Answer a = call("get_layout", {{"panelId", "p1"}});
    EXPECT_EQ(a.ok ? a.text : a.value().get<std::string>(), c.outcome) << c.file;
  }
}

// check_layout returns its first fault. The cases fix the limits at 200 folders, 5000 hidden
// entries and 5000 servers per folder, and show that folder names are measured in characters after
// trimming Unicode white space, so 80 é pass even with spaces or a no-break space around them
// while 81 fail.
TEST_F(LayoutTest, Checks) {
  auto with = [](auto&& change) {
    Layout l;
    change(l);
    return l;
  };
  // named and colored each build a layout with one default folder and change only its name or its
  // color.
  auto named = [&](std::string name) { return with([&](Layout& l) { l.folders = {folder(name)}; }); };
  auto colored = [&](std::optional<std::string> color) {
    return with([&](Layout& l) {
      l.folders = {folder()};
      l.folders[0].color = color;
    });
  };
  struct Case {
    Layout layout;
    std::string message;
  } cases[] = {
      {with([](Layout& l) { l.folders.assign(200, folder()); }), ""},
      {with([](Layout& l) { l.folders.assign(201, folder("")); }), "Trop de dossiers"},
      {with([](Layout& l) { l.hidden.assign(5000, "s"); }), ""},
      {with([](Layout& l) { l.hidden.assign(5001, "s"); }), "Trop de serveurs masqués"},
      {with([](Layout& l) {
         // Hidden entries are checked as identifiers, so the space in "a b" fails even after a
         // valid entry.
         l.hidden = {"ok", "a b"};
       }),
       "Identifiant invalide"},
      {with([](Layout& l) {
         // The empty folder name would fail too, but hidden entries are checked before folder
         // names.
         l.hidden = {"a/b"};
         l.folders = {folder("")};
       }),
       "Identifiant invalide"},
      {with([](Layout& l) {
         l.folders = {folder()};
         // Server entries inside a folder are not checked as identifiers, so spaces, slashes and
         // the empty string pass.
         l.folders[0].servers = {"a b", "x/y", ""};
       }),
       ""},
      {with([](Layout& l) {
         l.folders = {folder()};
         // A folder's id is checked as an identifier, and the dot makes "f.1" invalid.
         l.folders[0].id = "f.1";
       }),
       "Identifiant invalide"},
      {named("   "), "Le nom d'un dossier doit faire 1 à 80 caractères"},
      {named(""), "Le nom d'un dossier doit faire 1 à 80 caractères"},
      {named(" Prod "), ""},
      {named(repeat("é", 80)), ""},
      {named(" " + repeat("é", 80) + "\u00a0"), ""},
      {named(repeat("é", 81)), "Le nom d'un dossier doit faire 1 à 80 caractères"},
      {with([](Layout& l) {
         l.folders = {folder()};
         l.folders[0].servers.assign(5000, "s");
       }),
       ""},
      {with([](Layout& l) {
         l.folders = {folder()};
         l.folders[0].servers.assign(5001, "s");
       }),
       "Trop de serveurs dans un dossier"},
      {colored("#A1b2C3"), ""},
      {colored(std::nullopt), ""},
      {colored("#abc"), "Couleur de dossier invalide (format #rrggbb)"},
      {colored("a1b2c3f"), "Couleur de dossier invalide (format #rrggbb)"},
      {colored("#ggg000"), "Couleur de dossier invalide (format #rrggbb)"},
      {colored(""), "Couleur de dossier invalide (format #rrggbb)"},
      {colored("#a1b2c3 "), "Couleur de dossier invalide (format #rrggbb)"},
  };
  int i = 0;
  for (auto& c : cases) {
    // Colors must be "#" followed by exactly six hex digits of either case with nothing around
    // them; no color at all passes.
    auto r = check_layout(c.layout);
    EXPECT_EQ(r ? "" : r.error(), c.message) << "case " << i++;
  }
}

// The file's keys follow the record's field order, not the order sent; the unknown "skip" key is
// dropped and absent fields are written with their defaults. A successful save answers the JSON
// null.
TEST_F(LayoutTest, SaveWritesThePrettyFileAndGetAnswersTheCompactOne) {
  Answer r = call(
      "save_layout",
      {{"panelId", "p1"},
       {"layout", {{"hidden", {"s2"}}, {"folders", {{{"name", " Prod "}, {"id", "f1"}, {"skip", true}}}}}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(get("layout-p1.json"), R"({
  "folders": [
    {
      "id": "f1",
      "name": " Prod ",
      "collapsed": false,
      "servers": [],
      "color": null
    }
  ],
  "hidden": [
    "s2"
  ]
})");
  r = call("get_layout", {{"panelId", "p1"}});
  EXPECT_EQ(
      r.text,
      R"({"folders":[{"id":"f1","name":" Prod ","collapsed":false,"servers":[],"color":null}],"hidden":["s2"]})");
  // What was written reads back the same and writes the same bytes again.
  auto again = load_layout(dir_, "p1");
  ASSERT_TRUE(again);
  // Rewriting the reloaded record must give the same bytes as the file, so a read followed by a
  // write changes nothing.
  EXPECT_EQ(layout_file_text(*again), get("layout-p1.json"));
}

// The first save creates the file whose bytes every refused save must keep. The layout is checked
// before the panel id, so "p/1" with 201 folders answers "Trop de dossiers", and decoding errors
// are wrapped with the command and argument names.
TEST_F(LayoutTest, RefusedSavesWriteNothing) {
  ASSERT_TRUE(call("save_layout", {{"panelId", "p1"}, {"layout", json::object()}}).ok);
  const std::string before = get("layout-p1.json");
  json too_many = json::array();
  for (int i = 0; i < 201; ++i) too_many.push_back({{"id", "f"}, {"name", "n"}});
  struct Case {
    json args;
    std::string message;
  } cases[] = {
      {{{"panelId", "../p1"}, {"layout", json::object()}}, "Identifiant invalide"},
      {{{"panelId", "p/1"}, {"layout", {{"folders", too_many}}}}, "Trop de dossiers"},
      {{{"panelId", "p1"}, {"layout", {{"folders", {{{"id", "f"}}}}}}},
       "invalid args `layout` for command `save_layout`: missing field `name`"},
      {{{"panelId", "p1"}, {"layout", {{"folders", nullptr}}}},
       "invalid args `layout` for command `save_layout`: invalid type: null, expected a sequence"},
      {{{"panelId", "p1"}},
       "invalid args `layout` for command `save_layout`: command save_layout missing required key layout"},
      {{{"layout", json::object()}},
       "invalid args `panelId` for command `save_layout`: command save_layout missing required key panelId"},
      {{{"panelId", "p1"}, {"layout", {{"folders", {{{"id", "f"}, {"name", "n"}, {"color", "red"}}}}}}},
       "Couleur de dossier invalide (format #rrggbb)"},
  };
  for (auto& c : cases) {
    Answer r = call("save_layout", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), c.message) << c.args.dump();
  }
  // None of the refused saves changed the file.
  EXPECT_EQ(get("layout-p1.json"), before);
  // get_layout applies the same identifier check, so a dot in the panel id is refused.
  EXPECT_EQ(call("get_layout", {{"panelId", "a.b"}}).value(), "Identifiant invalide");
  std::vector<std::string> names;
  // Listing the directory shows that the refused saves created no other file.
  for (auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"layout-p1.json"});
}

}  // namespace
