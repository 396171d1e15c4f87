// The file commands as the page calls them, against the fake panel: what each sends, what it answers, and
// that a refused argument sends nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/fake_panel.h"
#include "peers/fake_panel_routes.h"
#include "store/panels.h"
#include "store/store_fixture.h"
#include "store/vault.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

class FileCommands : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Both steps must succeed before any command runs, because every command resolves "p1" through
    // the saved panels and its stored client key. ASSERT here stops the test instead of letting
    // each case fail on its own.
    ASSERT_TRUE(save_panels(dir_, {{"p1", "Forge", fake_.base_url(), false}}));
    ASSERT_TRUE(store_key("p1", KeyKind::Client, FakePanel::kClientKey));
    // The fake keys its tree by server identifier and then by absolute path, and is_file tells
    // folders from files. The content gives a file's bytes: config.yml holds five bytes, which is
    // the size the listing test later expects.
    fake_.set("files", json{{"srv1",
                             {{"/plugins", {{"is_file", false}}},
                              {"/plugins/config.yml", {{"is_file", true}, {"content", "a: 1\n"}}},
                              {"/World", {{"is_file", false}}},
                              {"/readme.txt", {{"is_file", true}, {"content", "hello"}}},
                              {"/Alpha.txt", {{"is_file", true}, {"content", "x"}}}}}});
  }

  // Fills in panelId "p1" and, unless the case supplies its own, identifier "srv1", so a case can
  // probe a bad identifier by passing one. args is taken by value and edited here.
  Answer run(const std::string& command, json args) {
    args["panelId"] = "p1";
    if (!args.contains("identifier")) args["identifier"] = "srv1";
    return call(command, args);
  }
  // Reduces a listing to its names in answer order, so ordering checks compare plain vectors; a
  // failed listing is recorded with its reply text.
  std::vector<std::string> listed(const std::string& dir) {
    Answer a = run("files_list", {{"dir", dir}});
    EXPECT_TRUE(a.ok) << a.text;
    std::vector<std::string> names;
    for (auto& e : a.value()) names.push_back(e["name"]);
    return names;
  }
  FakePanel fake_;
};

// Each of the three spellings of the root collapses to "/" and is sent as directory=%2F in one
// list request carrying the panel's versioned accept header. Clearing the requests per spelling
// makes the count of one belong to that spelling alone.
TEST_F(FileCommands, ListingSendsTheNormalisedFolderAndSortsFoldersFirst) {
  for (const char* dir : {"", "/", "."}) {
    fake_.clear_requests();
    Answer a = run("files_list", {{"dir", dir}});
    ASSERT_TRUE(a.ok) << a.text;
    auto reqs = fake_.requests_ending("/files/list");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].query, "directory=%2F") << dir;
    EXPECT_EQ(reqs[0].header("accept"), "application/vnd.pterodactyl.v1+json");
  }
  // Folders come before files. Inside each group the order ignores case: byte order would put
  // "World" (0x57) before "plugins" (0x70), yet "plugins" comes first.
  EXPECT_EQ(listed("/"), (std::vector<std::string>{"plugins", "World", "Alpha.txt", "readme.txt"}));
  // A relative folder with a trailing backslash is accepted and normalised to /plugins. Comparing
  // the answer as text also pins the camelCase keys and their order.
  Answer a = run("files_list", {{"dir", "plugins\\"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.text,
            R"([{"name":"config.yml","size":5,"isFile":true,"isSymlink":false,"mimetype":"text/plain",)"
            R"("modifiedAt":"2026-01-02T03:04:05+00:00","mode":"-rw-r--r--"}])");
}

// Each raw body is served verbatim on the list route. Extra top-level or per-item keys are
// tolerated, and missing attribute fields take defaults (size 0, false, empty strings, null date).
// A missing data, an item without attributes or without a name, meta as an array, a repeated data
// key, text after the JSON, and non-JSON are all refused.
TEST_F(FileCommands, ListingReplies) {
  struct Case {
    const char* raw;
    const char* answer;  // empty: an unreadable reply
  } cases[] = {
      {R"({"data":[]})", "[]"},
      {R"({"data":[],"meta":{}})", "[]"},
      {R"({"object":"list","data":[{"attributes":{"name":"a"},"object":"x"}]})",
       R"([{"name":"a","size":0,"isFile":false,"isSymlink":false,"mimetype":"","modifiedAt":null,"mode":""}])"},
      {R"({"meta":{}})", ""},
      {R"({"data":[{"attributes":{"size":1}}]})", ""},
      {R"({"data":[{"object":"file"}]})", ""},
      {R"({"data":[],"meta":[]})", ""},
      {R"({"data":[],"data":[]})", ""},
      {R"({"data":[]} x)", ""},
      {"<html>", ""},
  };
  for (const auto& c : cases) {
    // A route entry overrides the fake's own handler for that path. "raw" sends the text unparsed,
    // so malformed JSON can reach the client.
    fake_.set("routes", json::array({json{{"path", "/api/client/servers/srv1/files/list"}, {"raw", c.raw}}}));
    Answer a = run("files_list", {{"dir", "/"}});
    if (*c.answer) {
      EXPECT_TRUE(a.ok) << c.raw;
      EXPECT_EQ(a.text, c.answer) << c.raw;
    } else {
      EXPECT_FALSE(a.ok) << c.raw;
      // rfind with position 0 checks only the prefix, because the rest of the message carries the
      // parser's detail, which differs from case to case.
      EXPECT_EQ(a.value().get<std::string>().rfind("Réponse illisible : ", 0), 0u) << c.raw << a.text;
    }
  }
}

// The cases also show the order of checks. The identifier is refused before the path, the rename
// root before the name, the move's already-there check before the empty selection, and the URL
// before the folder. For chmod the mode comes first, then the selection ("Sélection vide" even
// with root ".."). Oversized content under path "." reports the path. 1001 names are refused,
// while RequestBodies accepts 1000. "/world/region/old" is inside "region", but RequestBodies
// accepts "/world/region2".
TEST_F(FileCommands, RefusedArgumentsSendNothing) {
  struct Case {
    const char* command;
    json args;
    const char* message;
  } cases[] = {
      {"files_list", {{"dir", ".."}}, "Chemin invalide"},
      {"files_list", {{"identifier", "a/b"}, {"dir", ".."}}, "Identifiant de serveur invalide"},
      {"files_read", {{"path", "/plugins/../x"}}, "Chemin invalide"},
      {"files_write", {{"path", "/"}, {"content", "x"}}, "Chemin invalide"},
      {"files_write", {{"path", ""}, {"content", "x"}}, "Chemin invalide"},
      {"files_write", {{"path", "."}, {"content", std::string(10 * 1024 * 1024 + 1, 'x')}}, "Chemin invalide"},
      {"files_write", {{"path", "a.txt"}, {"content", std::string(10 * 1024 * 1024 + 1, 'x')}},
       "Contenu trop volumineux"},
      {"files_rename", {{"root", "/"}, {"from", "a"}, {"to", "a/b"}}, "Nom invalide : « a/b »"},
      {"files_rename", {{"root", "/.."}, {"from", "."}, {"to", "b"}}, "Chemin invalide"},
      {"files_move", {{"root", "/world"}, {"names", json::array()}, {"dest", "world/"}},
       "Les éléments sont déjà dans ce dossier"},
      {"files_move", {{"root", "/"}, {"names", {"a", "b/", "c"}}, {"dest", "/x"}}, "Nom invalide : « b/ »"},
      {"files_move", {{"root", "/world"}, {"names", {"region"}}, {"dest", "/world/region/old"}},
       "Impossible de déplacer « region » dans lui-même"},
      {"files_delete", {{"root", "/"}, {"names", std::vector<std::string>(1001, "a")}},
       "Sélection vide ou trop grande"},
      {"files_mkdir", {{"root", "/"}, {"name", "."}}, "Nom invalide : « . »"},
      {"files_chmod", {{"root", ".."}, {"names", json::array()}, {"mode", "78"}},
       "Permissions invalides : trois chiffres de 0 à 7 (ex. 644, 755)"},
      {"files_chmod", {{"root", "/"}, {"names", {"a"}}, {"mode", "07555"}},
       "Permissions invalides : trois chiffres de 0 à 7 (ex. 644, 755)"},
      {"files_chmod", {{"root", "/"}, {"names", {"a"}}, {"mode", "75"}},
       "Permissions invalides : trois chiffres de 0 à 7 (ex. 644, 755)"},
      {"files_chmod", {{"root", ".."}, {"names", json::array()}, {"mode", "755"}}, "Sélection vide ou trop grande"},
      {"files_compress", {{"root", "/"}, {"names", json::array()}}, "Sélection vide ou trop grande"},
      {"files_decompress", {{"root", "/"}, {"name", "a\\b"}}, "Nom invalide : « a\\b »"},
      {"files_pull", {{"url", "ftp://x/y"}, {"dir", ".."}, {"filename", ""}}, "Adresse invalide : http(s)://…"},
      {"files_pull", {{"url", "not a url"}, {"dir", "/"}, {"filename", ""}}, "Adresse invalide : http(s)://…"},
      {"files_pull", {{"url", "https://x/y"}, {"dir", "../a"}, {"filename", ""}}, "Chemin invalide"},
      {"files_pull", {{"url", "https://x/y"}, {"dir", "/"}, {"filename", ".."}}, "Nom invalide : « .. »"},
  };
  for (const auto& c : cases) {
    Answer a = run(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.value(), c.message) << c.command << " " << c.args.dump();
  }
  // One check after the loop covers every case: any refusal that reached the panel would leave a
  // recorded request here.
  EXPECT_TRUE(fake_.requests().empty());

  // The panel is resolved before the identifier is looked at.
  Answer a = call("files_list", {{"panelId", "nope"}, {"identifier", "a/b"}, {"dir", "/"}});
  EXPECT_EQ(a.value(), "Panel inconnu");
  // call is used directly so that dir can be left out. The missing key is refused by argument
  // decoding, in its own English wording, before any French validation.
  a = call("files_list", {{"panelId", "p1"}, {"identifier", "srv1"}});
  EXPECT_EQ(a.value(), "invalid args `dir` for command `files_list`: command files_list missing required key dir");
  // A non-string among the names also fails at decoding, and the message quotes the offending
  // value and its type.
  a = run("files_delete", {{"root", "/"}, {"names", {"a", 1}}});
  EXPECT_EQ(a.value(), "invalid args `names` for command `files_delete`: invalid type: integer `1`, expected a string");
}

// Each accepted command sends exactly one JSON request and answers null. Body keys appear sorted,
// as nlohmann::json's default object orders them. A move always sends root "/" with paths relative
// to it: root "/world" with "region" becomes from "world/region". A rename keeps its root
// ("plugins/" becomes "/plugins") and still sends identical names. Names, modes and URLs are
// trimmed, but the URL's case is kept. A blank pull filename is left out of the body. The mode
// "0644" is accepted alongside three digits.
TEST_F(FileCommands, RequestBodies) {
  struct Case {
    const char* command;
    json args;
    const char* method;
    const char* action;
    const char* body;
  } cases[] = {
      {"files_move", {{"root", "/"}, {"names", {"a", " b "}}, {"dest", "/backup"}}, "PUT", "rename",
       R"({"files":[{"from":"a","to":"backup/a"},{"from":"b","to":"backup/b"}],"root":"/"})"},
      {"files_move", {{"root", "/world"}, {"names", {"region"}}, {"dest", "/world/region2"}}, "PUT", "rename",
       R"({"files":[{"from":"world/region","to":"world/region2/region"}],"root":"/"})"},
      {"files_rename", {{"root", "plugins/"}, {"from", "old.txt "}, {"to", " new.txt"}}, "PUT", "rename",
       R"({"files":[{"from":"old.txt","to":"new.txt"}],"root":"/plugins"})"},
      {"files_rename", {{"root", "/"}, {"from", "same"}, {"to", "same"}}, "PUT", "rename",
       R"({"files":[{"from":"same","to":"same"}],"root":"/"})"},
      {"files_delete", {{"root", "/"}, {"names", std::vector<std::string>(1000, "zz")}}, "POST", "delete", nullptr},
      {"files_mkdir", {{"root", "plugins"}, {"name", " new "}}, "POST", "create-folder",
       R"({"name":"new","root":"/plugins"})"},
      {"files_chmod", {{"root", "/"}, {"names", {"readme.txt", "Alpha.txt"}}, {"mode", " 755 "}}, "POST", "chmod",
       R"({"files":[{"file":"readme.txt","mode":"755"},{"file":"Alpha.txt","mode":"755"}],"root":"/"})"},
      {"files_chmod", {{"root", "/"}, {"names", {"readme.txt"}}, {"mode", "0644"}}, "POST", "chmod",
       R"({"files":[{"file":"readme.txt","mode":"0644"}],"root":"/"})"},
      {"files_decompress", {{"root", "/"}, {"name", "a.zip"}}, "POST", "decompress", R"({"file":"a.zip","root":"/"})"},
      {"files_pull", {{"url", " HTTPS://example.com/p.jar "}, {"dir", "plugins"}, {"filename", "  "}}, "POST", "pull",
       R"({"directory":"/plugins","foreground":false,"url":"HTTPS://example.com/p.jar","use_header":true})"},
      {"files_pull", {{"url", "http://example.com/p"}, {"dir", "/"}, {"filename", "plugin.jar "}}, "POST", "pull",
       R"({"directory":"/","filename":"plugin.jar","foreground":false,"url":"http://example.com/p","use_header":true})"},
  };
  for (const auto& c : cases) {
    fake_.clear_requests();
    Answer a = run(c.command, c.args);
    EXPECT_TRUE(a.ok) << c.command << a.text;
    EXPECT_EQ(a.text, "null") << c.command;
    auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.command;
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].path, std::string("/api/client/servers/srv1/files/") + c.action);
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    // A null body marks the delete case, where only the method, path and content type are checked.
    if (c.body) {
      EXPECT_EQ(reqs[0].body, c.body) << c.command;
    }
  }
}

// Writes land in the fake's tree, so later reads and listings see them. The relative path goes out
// absolute and percent-encoded, and the body is sent as text/plain rather than JSON.
TEST_F(FileCommands, WritesChangeWhatTheListingShows) {
  Answer a = run("files_write", {{"path", "notes/b.txt"}, {"content", "\xEF\xBB\xBFline\r\n"}});
  ASSERT_TRUE(a.ok) << a.text;
  auto w = fake_.requests_ending("/files/write");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].query, "file=%2Fnotes%2Fb.txt");
  EXPECT_EQ(w[0].header("content-type"), "text/plain");
  EXPECT_EQ(w[0].body, "\xEF\xBB\xBFline\r\n");
  a = run("files_read", {{"path", "/notes/b.txt"}});
  EXPECT_EQ(a.value(), "\xEF\xBB\xBFline\r\n");  // a byte-order mark and CR stay

  // Empty content is a valid write and reads back as an empty string.
  ASSERT_TRUE(run("files_write", {{"path", "/empty.txt"}, {"content", ""}}).ok);
  EXPECT_EQ(run("files_read", {{"path", "empty.txt"}}).value(), "");
  // One delete removes a file and a folder together; the listing then shows the new folder first,
  // followed by the remaining files in order regardless of case.
  ASSERT_TRUE(run("files_delete", {{"root", "/"}, {"names", {"readme.txt", "plugins"}}}).ok);
  ASSERT_TRUE(run("files_mkdir", {{"root", "/"}, {"name", "mods"}}).ok);
  EXPECT_EQ(listed("/"), (std::vector<std::string>{"mods", "World", "Alpha.txt", "empty.txt"}));

  // Compress answers the created archive as a single entry in the listing's shape, not as an
  // array.
  a = run("files_compress", {{"root", "/"}, {"names", {"World"}}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text,
            R"({"name":"archive-2026-01-02-030405.tar.gz","size":1234,"isFile":true,"isSymlink":false,)"
            R"("mimetype":"application/gzip","modifiedAt":"2026-01-02T03:04:05+00:00","mode":"-rw-r--r--"})");
}

// The limit is 5 MiB (5,242,880 bytes): exactly that many passes and one more is refused, with or
// without chunking. A chunked body declares no length, so that refusal has to come from the bytes
// received.
TEST_F(FileCommands, ReadingLimitsAndEncodings) {
  const std::size_t limit = 5 * 1024 * 1024;
  // A NUL within the first 8192 bytes marks the file as binary. nul_early puts it at index 8191,
  // the last byte of that window, and is refused; nul_late puts it at index 8192 and comes back as
  // text.
  std::string nul_late = std::string(8192, 'a') + std::string(1, '\0') + "b";
  std::string nul_early = std::string(8191, 'a') + std::string(1, '\0') + "b";
  struct Case {
    std::string content;
    bool chunked;
    std::string answer;  // the text, or the message
    bool ok;
  } cases[] = {
      {std::string(limit, 'a'), false, std::string(limit, 'a'), true},
      {std::string(limit, 'a'), true, std::string(limit, 'a'), true},
      {std::string(limit + 1, 'a'), false,
       "Fichier trop volumineux pour l'éditeur (plus de 5 Mo) : télécharge-le", false},
      {std::string(limit + 1, 'a'), true, "Fichier trop volumineux pour l'éditeur (plus de 5 Mo) : télécharge-le",
       false},
      {nul_early, false, "Fichier binaire : télécharge-le pour l'ouvrir", false},
      {nul_late, false, nul_late, true},
      {"caf\xE9 cr\xE8me", false, "Ce fichier n'est pas en UTF-8 : télécharge-le pour l'ouvrir", false},
  };
  for (const auto& c : cases) {
    // Each case replaces the whole tree with the single file /f.
    json e{{"is_file", true}, {"content", c.content}, {"chunked", c.chunked}};
    fake_.set("files", json{{"srv1", {{"/f", e}}}});
    Answer a = run("files_read", {{"path", "f"}});
    EXPECT_EQ(a.ok, c.ok) << c.content.size();
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing multi-megabyte strings;
    // only the size and chunked flag are shown.
    EXPECT_TRUE(a.value() == c.answer) << c.content.size() << " chunked " << c.chunked;
  }
  // The relative "f" is sent as the absolute file=%2Ff.
  auto reqs = fake_.requests_ending("/files/contents");
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].query, "file=%2Ff");
}

// Statuses map to file-specific wording: 401 and 403 share the access message whatever the body,
// and 429 gets its own. Other statuses quote the status line and the envelope's detail "x".
TEST_F(FileCommands, PanelRefusalsUseTheFileWording) {
  struct Case {
    int status;
    json body;
    const char* message;
  } cases[] = {
      {404, fake_envelope(404, "NotFound", "x"), "Fichier ou dossier introuvable"},
      {403, fake_envelope(403, "Forbidden", "x"),
       "Accès refusé : ce compte n'a pas le droit de gérer les fichiers de ce serveur"},
      {401, json::object(), "Accès refusé : ce compte n'a pas le droit de gérer les fichiers de ce serveur"},
      {429, json::object(), "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant"},
      {500, fake_envelope(500, "E", "x"), "Le panel a répondu 500 Internal Server Error : x"},
  };
  for (const auto& c : cases) {
    fake_.set("routes", json::array({json{{"path", "/api/client/servers/srv1/files/delete"},
                                          {"status", c.status},
                                          {"body", c.body}}}));
    Answer a = run("files_delete", {{"root", "/"}, {"names", {"a"}}});
    EXPECT_EQ(a.value(), c.message) << c.status;
  }
  // A compress reply with no attributes is unreadable. The next reply shows that extra top-level
  // keys such as "x" are ignored.
  fake_.set("routes", json::array({json{{"path", "/api/client/servers/srv1/files/compress"}, {"raw", "{}"}}}));
  Answer a = run("files_compress", {{"root", "/"}, {"names", {"a"}}});
  EXPECT_EQ(a.value().get<std::string>().rfind("Réponse illisible : ", 0), 0u) << a.text;
  fake_.set("routes", json::array({json{{"path", "/api/client/servers/srv1/files/compress"},
                                        {"raw", R"({"object":"file_object","attributes":{"name":"z.zip"},"x":1})"}}}));
  a = run("files_compress", {{"root", "/"}, {"names", {"a"}}});
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value()["name"], "z.zip");
  // The wrapper as the array of its one member's value, and what is not that.
  struct Form {
    const char* raw;
    bool ok;
  } forms[] = {{R"([{"name":"z.zip"}])", true},
               {R"([{"attributes":{"name":"z.zip"}}])", false},
               {R"([])", false},
               {R"([{"name":"z.zip"},1])", false}};
  // The reply may also be a one-element array holding the file's fields directly. An array of the
  // attributes wrapper, an empty array, or a second element are all refused.
  for (const Form& f : forms) {
    fake_.set("routes",
              json::array({json{{"path", "/api/client/servers/srv1/files/compress"}, {"raw", f.raw}}}));
    a = run("files_compress", {{"root", "/"}, {"names", {"a"}}});
    EXPECT_EQ(a.ok, f.ok) << f.raw << " " << a.text;
    if (f.ok) {
      EXPECT_EQ(a.value()["name"], "z.zip") << f.raw;
    } else {
      EXPECT_EQ(a.value().get<std::string>().rfind("Réponse illisible : ", 0), 0u) << f.raw;
    }
  }
}

}  // namespace
