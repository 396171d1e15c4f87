/*
 * Builds and sends the file manager's requests to the panel. Each public operation pairs a request
 * builder with send_files. The builder checks the identifier, then normalises paths and names, and
 * fails before anything is sent. Where the reply matters, an answer reader turns its body into
 * JSON text; the other operations go through send_prepared, which drops the 2xx reply. A file read
 * shares a ReadSink among the request's head callback, its body callback and read_answer, so an
 * oversized file is cut off while it streams. A move is a rename under the root "/", with pairs
 * from build_move_pairs.
 */
#include "files/operations.h"

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <memory>
#include <variant>

#include "api/records.h"
#include "api/request.h"
#include "files/paths.h"
#include "util/text.h"
#include "util/url.h"

namespace vorn {

namespace {

using nlohmann::json;

// 1800 seconds, that is 30 minutes, set as the timeout of the compress and decompress requests
// only.
constexpr std::chrono::seconds kArchiveLimit{1800};

// With kEditorReadLimit at 5 × 1024 × 1024 bytes, the message says "plus de 5 Mo".
std::string editor_too_big() {
  return fmt::format("Fichier trop volumineux pour l'éditeur (plus de {} Mo) : télécharge-le",
                     kEditorReadLimit / (1024 * 1024));
}

json selection_json(const std::vector<std::string>& names) {
  json a = json::array();
  for (const auto& n : names) a.push_back(n);
  return a;
}

// A 2xx reply dropped unread.
Task<Result<void>> send_and_drop(const ApiClient& c, http::Request req) {
  auto r = co_await send_files(c, std::move(req));
  if (!r) co_return std::move(r).take_error();
  co_return Result<void>{};
}

}  // namespace

Task<Result<http::Response>> send_files(const ApiClient& c, http::Request req) {
  // The refused and not-found wordings passed here are what set file manager errors apart from
  // other panel calls.
  return send_request(c, std::move(req), kFilesRefused, kFilesNotFound);
}

namespace {

// Requests are prepared outside the coroutines: g++ 12 miscompiles braced lists of string literals inside
// a coroutine body.

http::Request get_with(std::string url, const char* key, std::string value) {
  QueryPairs q;
  q.emplace_back(key, std::move(value));
  return get_request(std::move(url), std::move(q));
}

Result<http::Request> list_request(const ApiClient& c, const std::string& identifier,
                                   const std::string& dir) {
  // The identifier is checked before the folder, so a bad identifier is the error reported when
  // both are wrong.
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  auto folder = normalize_remote_path(dir);
  if (!folder) return std::move(folder).take_error();
  // A GET to the list endpoint, with the normalised folder as the "directory" query value.
  return get_with(files_url(c, identifier, "list"), "directory", *folder);
}

Result<std::string> list_answer(const http::Response& r) {
  auto body = read_json(r, KeyRule::Unique);
  if (!body) return std::move(body).take_error();
  // The body must be an object with a "data" member, or the whole listing is unreadable.
  if (!body->is_object()) return unreadable(kDecodeError);
  auto data = body->find("data");
  if (data == body->end()) return unreadable(kDecodeError);
  // "meta" is optional, but when present and unreadable it fails the whole listing.
  if (auto m = body->find("meta"); m != body->end())
    if (auto meta = read_meta(*m); !meta) return unreadable(meta.error());
  std::vector<FileAttrs> entries;
  // The first item whose attributes cannot be read stops the loop, and its error is reported as
  // unreadable.
  Result<void> read = for_each_item(*data, [&](const json& attrs) -> Result<void> {
    auto a = file_attrs_from(attrs);
    if (!a) return std::move(a).take_error();
    entries.push_back(std::move(*a));
    return {};
  });
  if (!read) return unreadable(read.error());
  sort_file_entries(entries);
  // The array is assembled by hand, with a comma before each entry but the first, so no entries
  // gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    file_entry_json(entries[i], out);
  }
  out += ']';
  return out;
}

// What a file read collects on the HTTP thread; read once the request is over.
struct ReadSink {
  std::string bytes;
  // Set by either callback when the limit is passed. It is read by the callbacks to stop the body
  // and by read_answer to choose the error.
  bool too_big = false;
};

Result<http::Request> read_request(const ApiClient& c, const std::string& identifier, const std::string& path,
                                   const std::shared_ptr<ReadSink>& sink) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  auto file = normalize_remote_path(path);
  if (!file) return std::move(file).take_error();
  http::Request req = get_with(files_url(c, identifier, "contents"), "file", *file);
  // Runs once the headers are in, before any body bytes reach on_body.
  req.on_head = [sink](const http::Response& head) {
    // An announced oversized content is refused before its body is taken.
    auto len = head.header("content-length");
    // Only a plain Content-Length is trusted. With a transfer-encoding header the length is
    // ignored, and only the running count in on_body applies.
    if (!len || head.header("transfer-encoding")) return;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
    // The whole value must parse as digits: "5242881" sets too_big, while "12abc" or an empty
    // value is ignored.
    if (ec == std::errc() && end == len->data() + len->size() && n > kEditorReadLimit) sink->too_big = true;
  };
  req.on_body = [sink](std::string_view piece) {
    // An announced oversize stops the transfer at its first piece.
    if (sink->too_big) return http::Flow::Stop;
    sink->bytes.append(piece);
    // The check comes after the append, so bytes can hold up to one piece past the limit when Stop
    // is returned.
    if (sink->bytes.size() > kEditorReadLimit) {
      sink->too_big = true;
      return http::Flow::Stop;
    }
    return http::Flow::Continue;
  };
  return req;
}

Result<std::string> read_answer(const ReadSink& sink, Result<http::Response>& r) {
  // too_big is tested before r, so the size message is returned whatever the stopped transfer left
  // in r.
  if (sink.too_big) return fail(editor_too_big());
  if (!r) return std::move(r).take_error();
  if (r->body_error) return fail("Lecture interrompue : " + *r->body_error);
  // Only a NUL byte within the first kBinaryProbe (8192) bytes marks the file as binary.
  std::string_view probe(sink.bytes.data(), std::min(sink.bytes.size(), kBinaryProbe));
  if (probe.find('\0') != std::string_view::npos)
    return fail("Fichier binaire : télécharge-le pour l'ouvrir");
  if (!valid_utf8(sink.bytes)) return fail("Ce fichier n'est pas en UTF-8 : télécharge-le pour l'ouvrir");
  // Serialising the text as a JSON value quotes and escapes it, giving the JSON string the page
  // expects.
  return json(sink.bytes).dump();
}

Result<http::Request> write_request(const ApiClient& c, const std::string& identifier,
                                    const std::string& path, std::string content) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  auto file = normalize_remote_path(path);
  if (!file) return std::move(file).take_error();
  // The root folder itself can never be written as a file.
  if (*file == "/") return fail(kBadPath);
  // The 10 MiB kWriteLimit is checked here, before a request is built.
  if (content.size() > kWriteLimit) return fail("Contenu trop volumineux");
  http::Request req;
  req.method = "POST";
  req.url = files_url(c, identifier, "write");
  req.query.emplace_back("file", *file);
  // The content is sent raw as text/plain, not wrapped in JSON like the other changes.
  req.headers.push_back({"Content-Type", "text/plain"});
  req.body = std::move(content);
  return req;
}

Result<http::Request> rename_request(const ApiClient& c, const std::string& identifier,
                                     const std::string& root, const std::string& from,
                                     const std::string& to) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  auto folder = normalize_remote_path(root);
  if (!folder) return std::move(folder).take_error();
  auto old_name = check_entry_name(from);
  if (!old_name) return std::move(old_name).take_error();
  auto new_name = check_entry_name(to);
  if (!new_name) return std::move(new_name).take_error();
  // A rename is one from/to pair within the folder. Both names pass check_entry_name, so each is a
  // single entry name.
  json body{{"files", json::array({json{{"from", *old_name}, {"to", *new_name}}})}, {"root", *folder}};
  return json_request("PUT", files_url(c, identifier, "rename"), body);
}

Result<http::Request> move_request(const ApiClient& c, const std::string& identifier, const std::string& root,
                                   const std::vector<std::string>& names, const std::string& dest) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  auto from = normalize_remote_path(root);
  if (!from) return std::move(from).take_error();
  auto to = normalize_remote_path(dest);
  if (!to) return std::move(to).take_error();
  // Moving into the folder the items are already in is refused before the selection is checked.
  if (*from == *to) return fail("Les éléments sont déjà dans ce dossier");
  auto selection = check_selection(names);
  if (!selection) return std::move(selection).take_error();
  auto pairs = build_move_pairs(*from, *to, *selection);
  if (!pairs) return std::move(pairs).take_error();
  json files = json::array();
  for (auto& [f, t] : *pairs) files.push_back(json{{"from", f}, {"to", t}});
  // Both ends of each pair are built from root and dest, so the request's own root is "/".
  json body{{"files", std::move(files)}, {"root", "/"}};
  // Moves use the same rename endpoint as files_rename, only with several pairs.
  return json_request("PUT", files_url(c, identifier, "rename"), body);
}

Result<http::Request> delete_request(const ApiClient& c, const std::string& identifier,
                                     const std::string& root, const std::vector<std::string>& names) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  auto folder = normalize_remote_path(root);
  if (!folder) return std::move(folder).take_error();
  auto selection = check_selection(names);
  if (!selection) return std::move(selection).take_error();
  json body{{"files", selection_json(*selection)}, {"root", *folder}};
  return json_request("POST", files_url(c, identifier, "delete"), body);
}

Result<http::Request> mkdir_request(const ApiClient& c, const std::string& identifier,
                                    const std::string& root, const std::string& name) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  auto folder = normalize_remote_path(root);
  if (!folder) return std::move(folder).take_error();
  auto entry = check_entry_name(name);
  if (!entry) return std::move(entry).take_error();
  json body{{"name", *entry}, {"root", *folder}};
  return json_request("POST", files_url(c, identifier, "create-folder"), body);
}

Result<http::Request> chmod_request(const ApiClient& c, const std::string& identifier,
                                    const std::string& root, const std::vector<std::string>& names,
                                    const std::string& mode) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  std::string_view m = trim_white_space(mode);
  // Three or four octal digits after trimming: "644" and " 0755 " pass, while "64", "8644" or
  // "rwx" fail.
  bool good = (m.size() == 3 || m.size() == 4) &&
              std::all_of(m.begin(), m.end(), [](char ch) { return ch >= '0' && ch <= '7'; });
  if (!good) return fail("Permissions invalides : trois chiffres de 0 à 7 (ex. 644, 755)");
  auto selection = check_selection(names);
  if (!selection) return std::move(selection).take_error();
  auto folder = normalize_remote_path(root);
  if (!folder) return std::move(folder).take_error();
  json files = json::array();
  // Every selected name gets the same mode, sent as the trimmed text.
  for (const auto& n : *selection) files.push_back(json{{"file", n}, {"mode", std::string(m)}});
  json body{{"files", std::move(files)}, {"root", *folder}};
  return json_request("POST", files_url(c, identifier, "chmod"), body);
}

Result<http::Request> compress_request(const ApiClient& c, const std::string& identifier,
                                       const std::string& root, const std::vector<std::string>& names) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  auto folder = normalize_remote_path(root);
  if (!folder) return std::move(folder).take_error();
  auto selection = check_selection(names);
  if (!selection) return std::move(selection).take_error();
  json body{{"files", selection_json(*selection)}, {"root", *folder}};
  http::Request req = json_request("POST", files_url(c, identifier, "compress"), body);
  // Archiving large folders can outlast the default timeout, so kArchiveLimit replaces it.
  req.timeout = kArchiveLimit;
  return req;
}

Result<std::string> compress_answer(const http::Response& r) {
  auto parsed = read_json(r, KeyRule::Unique);
  if (!parsed) return std::move(parsed).take_error();
  // The wrapper is {"attributes": <FileAttrs>}, or, like every record, the array of its one member's value.
  const json& wrap = *parsed;
  // An object yields its "attributes" member, an array of exactly one element yields that element,
  // and anything else yields null and is reported below as unreadable.
  const json* attrs = wrap.is_object()                      ? reply::member(wrap, "attributes")
                      : wrap.is_array() && wrap.size() == 1 ? &wrap[0]
                                                            : nullptr;
  if (!attrs) return unreadable(kDecodeError);
  auto a = file_attrs_from(*attrs);
  if (!a) return unreadable(a.error());
  std::string out;
  file_entry_json(*a, out);
  return out;
}

Result<http::Request> decompress_request(const ApiClient& c, const std::string& identifier,
                                         const std::string& root, const std::string& name) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  auto folder = normalize_remote_path(root);
  if (!folder) return std::move(folder).take_error();
  auto entry = check_entry_name(name);
  if (!entry) return std::move(entry).take_error();
  json body{{"file", *entry}, {"root", *folder}};
  http::Request req = json_request("POST", files_url(c, identifier, "decompress"), body);
  req.timeout = kArchiveLimit;
  return req;
}

Result<http::Request> pull_request(const ApiClient& c, const std::string& identifier, const std::string& url,
                                   const std::string& dir, const std::string& filename) {
  if (auto ok = check_server_identifier(identifier); !ok) return std::move(ok).take_error();
  std::string address(trim_white_space(url));
  auto parsed = parse_web_url(address);
  // parse_web_url answers a variant, and only the WebUrl alternative is accepted.
  const WebUrl* web = std::get_if<WebUrl>(&parsed);
  if (!web || (web->scheme != "http" && web->scheme != "https") || web->host.empty())
    return fail("Adresse invalide : http(s)://…");
  auto folder = normalize_remote_path(dir);
  if (!folder) return std::move(folder).take_error();
  // The trimmed address is what gets sent. "foreground" and "use_header" are always false and
  // true.
  json body{{"directory", *folder}, {"foreground", false}, {"url", address}, {"use_header", true}};
  // A blank filename sends no "filename" key. Any other value must pass check_entry_name.
  if (!trim_white_space(filename).empty()) {
    auto name = check_entry_name(filename);
    if (!name) return std::move(name).take_error();
    body["filename"] = *name;
  }
  return json_request("POST", files_url(c, identifier, "pull"), body);
}

// Sends a prepared request and drops the 2xx reply unread.
Task<Result<void>> send_prepared(const ApiClient& c, Result<http::Request> req) {
  // A builder's failure is passed on without any request being sent.
  if (!req) co_return std::move(req).take_error();
  co_return co_await send_and_drop(c, std::move(*req));
}

}  // namespace

Task<Result<std::string>> files_list(const ApiClient& c, std::string identifier, std::string dir) {
  auto req = list_request(c, identifier, dir);
  if (!req) co_return std::move(req).take_error();
  auto r = co_await send_files(c, std::move(*req));
  if (!r) co_return std::move(r).take_error();
  co_return list_answer(*r);
}

Task<Result<std::string>> files_read(const ApiClient& c, std::string identifier, std::string path) {
  // The sink is shared because the request, with its callbacks, is moved into send_files, and
  // read_answer still needs the bytes afterwards.
  auto sink = std::make_shared<ReadSink>();
  auto req = read_request(c, identifier, path, sink);
  if (!req) co_return std::move(req).take_error();
  auto r = co_await send_files(c, std::move(*req));
  // r is handed over unchecked, because read_answer must test too_big before r.
  co_return read_answer(*sink, r);
}

Task<Result<void>> files_write(const ApiClient& c, std::string identifier, std::string path,
                               std::string content) {
  co_return co_await send_prepared(c, write_request(c, identifier, path, std::move(content)));
}

Task<Result<void>> files_rename(const ApiClient& c, std::string identifier, std::string root,
                                std::string from, std::string to) {
  co_return co_await send_prepared(c, rename_request(c, identifier, root, from, to));
}

Result<std::vector<std::pair<std::string, std::string>>> build_move_pairs(
    std::string_view root, std::string_view dest, const std::vector<std::string>& names) {
  // Trailing slashes are trimmed, so a root of "/" becomes "" and each source is "/name".
  std::string_view base = root;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& name : names) {
    std::string source = std::string(base) + "/" + name;
    // Only a whole component counts: '/world/region2' is not inside '/world/region'.
    if (dest == source || (dest.size() > source.size() && dest.compare(0, source.size(), source) == 0 &&
                           dest[source.size()] == '/'))
      return fail("Impossible de déplacer « " + name + " » dans lui-même");
    // The first name that fails the check returns its message, and no pairs are returned.
    pairs.emplace_back(relative_target(root, name), relative_target(dest, name));
  }
  return pairs;
}

Task<Result<void>> files_move(const ApiClient& c, std::string identifier, std::string root,
                              std::vector<std::string> names, std::string dest) {
  co_return co_await send_prepared(c, move_request(c, identifier, root, names, dest));
}

Task<Result<void>> files_delete(const ApiClient& c, std::string identifier, std::string root,
                                std::vector<std::string> names) {
  co_return co_await send_prepared(c, delete_request(c, identifier, root, names));
}

Task<Result<void>> files_mkdir(const ApiClient& c, std::string identifier, std::string root,
                               std::string name) {
  co_return co_await send_prepared(c, mkdir_request(c, identifier, root, name));
}

Task<Result<void>> files_chmod(const ApiClient& c, std::string identifier, std::string root,
                               std::vector<std::string> names, std::string mode) {
  co_return co_await send_prepared(c, chmod_request(c, identifier, root, names, mode));
}

Task<Result<std::string>> files_compress(const ApiClient& c, std::string identifier, std::string root,
                                         std::vector<std::string> names) {
  auto req = compress_request(c, identifier, root, names);
  if (!req) co_return std::move(req).take_error();
  auto r = co_await send_files(c, std::move(*req));
  if (!r) co_return std::move(r).take_error();
  co_return compress_answer(*r);
}

Task<Result<void>> files_decompress(const ApiClient& c, std::string identifier, std::string root,
                                    std::string name) {
  co_return co_await send_prepared(c, decompress_request(c, identifier, root, name));
}

Task<Result<void>> files_pull(const ApiClient& c, std::string identifier, std::string url, std::string dir,
                              std::string filename) {
  co_return co_await send_prepared(c, pull_request(c, identifier, url, dir, filename));
}

}  // namespace vorn
