// The fake panel's routes for files and signed transfer URLs. The files of each server live in the script,
// so that a listing shows what a write, a rename or a delete did:
//   "files": { "<identifier>": { "/plugins": {"is_file": false},
//                                "/plugins/a.txt": {"is_file": true, "content": "text", "mode": "0644"} } }
// An entry may give "size" instead of "content". "signedUrlBase" (e.g. "http://127.0.0.1:PORT") is where
// the download and upload addresses point; a download address carries the file's content in its query
// ("data", base64url) or its size ("size").
#include <sodium.h>

#include <cstring>

#include <mutex>

#include "peers/fake_panel_routes.h"
#include "peers/signed_url_server.h"

namespace vorn::test {

namespace {

using nlohmann::json;

// Guards g_base, which set_default_signed_url_base may replace while a route is reading it.
std::mutex g_base_mu;
// The fallback base for any script without "signedUrlBase".
std::string g_base = "http://127.0.0.1:1";

// "/plugins/a.txt" gives "/plugins". "/plugins" gives "/" because its only slash is at index 0.
// Text without any slash also gives "/".
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Joins with exactly one slash: ("/", "a") gives "/a", and ("/x/", "/y") gives "/x/y".
std::string join(const std::string& dir, const std::string& name) {
  std::string d = dir;
  while (!d.empty() && d.back() == '/') d.pop_back();
  std::string n = name;
  while (!n.empty() && n.front() == '/') n.erase(0, 1);
  return d + "/" + n;
}

// Adds a leading slash and removes trailing ones, except on the root: "plugins/" becomes
// "/plugins", and "" becomes "/".
std::string clean(std::string p) {
  if (p.empty() || p.front() != '/') p = "/" + p;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The length of "content" wins over "size". With neither present the size is 0.
std::uint64_t size_of(const json& e) {
  if (auto c = e.find("content"); c != e.end() && c->is_string()) return c->get_ref<const std::string&>().size();
  return e.value("size", std::uint64_t(0));
}

// An entry without is_file counts as a file. mode_bits always follows the kind and ignores any
// stored "mode". The name is the text after the last slash.
json attributes(const std::string& path, const json& e) {
  bool file = e.value("is_file", true);
  std::string name = path.substr(path.rfind('/') + 1);
  return json{{"name", name},
              {"mode", e.value("mode", file ? "-rw-r--r--" : "drwxr-xr-x")},
              {"mode_bits", file ? "644" : "755"},
              {"size", size_of(e)},
              {"is_file", file},
              {"is_symlink", e.value("is_symlink", false)},
              {"mimetype", e.value("mimetype", file ? "text/plain" : "inode/directory")},
              {"created_at", "2026-01-01T00:00:00+00:00"},
              {"modified_at", e.value("modified_at", "2026-01-02T03:04:05+00:00")}};
}

// Moves `from` and everything under it to `to`.
void move_tree(json& files, const std::string& from, const std::string& to) {
  // Renamed keys are collected first and inserted only after the loop, so the iteration never
  // meets a key it has just renamed. Moving "/a" to "/b" turns "/a/x" into "/b/x" but leaves "/ab"
  // alone, because of the "/a/" prefix test. Keys already at the target are overwritten.
  json moved = json::object();
  for (auto it = files.begin(); it != files.end();) {
    const std::string& k = it.key();
    if (k == from || k.rfind(from + "/", 0) == 0) {
      moved[to + k.substr(from.size())] = it.value();
      it = files.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [k, v] : moved.items()) files[k] = v;
}

// Uses the same prefix rule as move_tree: "/a" removes "/a" and everything under "/a/", but not
// "/ab".
void delete_tree(json& files, const std::string& path) {
  for (auto it = files.begin(); it != files.end();) {
    if (it.key() == path || it.key().rfind(path + "/", 0) == 0)
      it = files.erase(it);
    else
      ++it;
  }
}

// Produces unpadded URL-safe base64. ENCODED_LEN counts a terminating NUL, and the resize to
// strlen drops it. For example, "hi" becomes "aGk".
std::string base64url(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

FakeReply signed_url(const std::string& url) {
  return fake_json_reply(200, json{{"object", "signed_url"}, {"attributes", {{"url", url}}}});
}

}  // namespace

// Sets the base used by every context whose script lacks "signedUrlBase".
void set_default_signed_url_base(std::string base) {
  std::lock_guard lk(g_base_mu);
  g_base = std::move(base);
}

// Handles /api/client/servers/{id}/files/{action}. Any other path returns nullopt so another route
// set can try it. The action is the text after "/files/", which is 7 characters long.
std::optional<FakeReply> fake_files_routes(FakeContext& ctx, const FakeRequest& req) {
  const std::string prefix = "/api/client/servers/";
  if (req.application || req.path.rfind(prefix, 0) != 0) return std::nullopt;
  std::string rest = req.path.substr(prefix.size());
  auto slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string id = rest.substr(0, slash);
  std::string tail = rest.substr(slash);
  if (tail.rfind("/files/", 0) != 0) return std::nullopt;
  std::string action = tail.substr(7);

  json& all = ctx.script["files"];
  if (!all.is_object()) all = json::object();
  // The server counts as known when it already has a files map or is listed. Its map is created
  // only after this check, so a known server starts with an empty tree.
  if (!all.contains(id) && !fake_known_server(ctx.script, id)) return fake_not_found();
  json& files = all[id];
  if (!files.is_object()) files = json::object();
  auto q = req.query;
  json body = json::parse(req.body, nullptr, false);
  // The root is always a directory. Any other path is a directory only when its entry says is_file
  // is false.
  auto is_dir = [&](const std::string& p) {
    return p == "/" || (files.contains(p) && !files[p].value("is_file", true));
  };
  // The body's root is normalised; it defaults to "/" when missing, not a string, or when the body
  // is not JSON.
  std::string root = body.is_object() && body.contains("root") && body["root"].is_string()
                         ? clean(body["root"].get<std::string>())
                         : "/";

  if (req.method == "GET" && action == "list") {
    // The query is a copy, so operator[] on a missing "directory" yields "", which clean turns
    // into "/" and so lists the root.
    std::string dir = clean(q["directory"]);
    if (!is_dir(dir)) return fake_not_found();
    json data = json::array();
    // Lists direct children only. The k != dir test keeps a stored "/" key out of its own listing.
    for (auto& [k, v] : files.items())
      if (k != dir && parent_of(k) == dir) data.push_back(json{{"object", "file_object"}, {"attributes", attributes(k, v)}});
    return fake_json_reply(200, json{{"object", "list"}, {"data", data}});
  }
  if (req.method == "GET" && action == "contents") {
    std::string p = clean(q["file"]);
    if (!files.contains(p) || is_dir(p)) return fake_not_found();
    FakeReply r;
    // Without content the body is size_of 'x' characters, so a size of 3 gives "xxx".
    r.body = files[p].value("content", std::string(size_of(files[p]), 'x'));
    r.headers.emplace_back("Content-Type", "text/plain");
    if (files[p].value("chunked", false)) r.headers.emplace_back("Transfer-Encoding", "chunked");
    return r;
  }
  // Takes the raw body rather than JSON, which is why it comes before the JSON check. It creates
  // the file when absent and keeps any other fields such as mode. Dropping "size" makes the
  // content the only source of the size.
  if (req.method == "POST" && action == "write") {
    std::string p = clean(q["file"]);
    json e = files.contains(p) ? files[p] : json{{"is_file", true}};
    e["content"] = req.body;
    e.erase("size");
    files[p] = e;
    return fake_empty_reply(204);
  }
  // Every later non-GET action needs a JSON object body; anything else gets 422.
  if (!body.is_object() && req.method != "GET") return fake_json_reply(422, fake_envelope(422, "ValidationException", "Bad body."));
  if (req.method == "PUT" && action == "rename") {
    // A pair whose source is missing is skipped; the reply is still 204.
    for (auto& pair : body.value("files", json::array())) {
      std::string from = join(root, pair.value("from", "")), to = join(root, pair.value("to", ""));
      if (!files.contains(from)) continue;
      move_tree(files, from, to);
    }
    return fake_empty_reply(204);
  }
  if (req.method == "POST" && action == "delete") {
    for (auto& name : body.value("files", json::array())) delete_tree(files, join(root, name.get<std::string>()));
    return fake_empty_reply(204);
  }
  if (req.method == "POST" && action == "create-folder") {
    // Adds only the folder's own entry. The listing then shows it under its parent.
    files[join(root, body.value("name", ""))] = json{{"is_file", false}};
    return fake_empty_reply(204);
  }
  if (req.method == "POST" && action == "chmod") {
    for (auto& f : body.value("files", json::array())) {
      std::string p = join(root, f.value("file", ""));
      if (!files.contains(p)) continue;
      // The mode is stored as sent and appears as "mode" in listings; mode_bits does not change.
      files[p]["mode"] = f.value("mode", "");
    }
    return fake_empty_reply(204);
  }
  if (req.method == "POST" && action == "compress") {
    // The name is fixed, so repeated compresses in the same root overwrite one entry. It has a
    // size but no content.
    std::string name = "archive-2026-01-02-030405.tar.gz";
    std::string p = join(root, name);
    files[p] = json{{"is_file", true}, {"size", 1234}, {"mimetype", "application/gzip"}};
    return fake_json_reply(200, json{{"object", "file_object"}, {"attributes", attributes(p, files[p])}});
  }
  // Accepted without any change to the tree.
  if (req.method == "POST" && action == "decompress") return fake_empty_reply(204);
  if (req.method == "POST" && action == "pull") {
    // The filename defaults to the last URL segment ("…/pack.zip" gives "pack.zip"), then to
    // "download". The new entry has size 0, and the directory need not exist.
    std::string dir = clean(body.value("directory", "/"));
    std::string name = body.value("filename", "");
    if (name.empty()) {
      std::string url = body.value("url", "");
      name = url.substr(url.rfind('/') + 1);
      if (name.empty()) name = "download";
    }
    files[join(dir, name)] = json{{"is_file", true}, {"size", 0}};
    return fake_empty_reply(204);
  }
  std::string base;
  {
    std::lock_guard lk(g_base_mu);
    // The script's "signedUrlBase" wins over the global; the lock covers only the read of the
    // global.
    base = ctx.script.value("signedUrlBase", g_base);
  }
  if (req.method == "GET" && action == "download") {
    std::string p = clean(q["file"]);
    if (!files.contains(p) || is_dir(p)) return fake_not_found();
    const json& e = files[p];
    // Content travels base64url-encoded in the query; otherwise only the size is sent.
    if (e.contains("content")) return signed_url(base + "/download?data=" + base64url(e["content"].get<std::string>()));
    return signed_url(base + "/download?size=" + std::to_string(size_of(e)));
  }
  if (req.method == "GET" && action == "upload") return signed_url(base + "/upload?token=fake-signed&server=" + id);
  // Paths under /files/ that match no action answer 404 rather than nullopt.
  return fake_not_found();
}

}  // namespace vorn::test
