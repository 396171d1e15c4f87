/*
 * Walks dropped local paths depth-first into a LocalWalk and renders it as JSON for the page.
 * walk_local first stats every dropped item, so the folder flag is set before any walking starts.
 * It then hands each item to a Walker. The Walker's walk recurses through folders in sorted name
 * order and keeps a stack of (device, inode) pairs for the folders on the current path. Files and
 * empty folders collect in out, and full() is checked after each child and before each dropped
 * item, so every level stops once the count passes kFolderUploadMaxFiles.
 */
#include "files/local_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "util/text.h"
#include "util/user_files.h"

namespace vorn {
namespace {

Error read_failure(const std::string& path, const std::string& why) {
  return fail(fmt::format("« {} » : {}", utf8_lossy(path), why));
}

Error os_failure(const std::string& path, int err) {
  return read_failure(path, std::generic_category().message(err));
}

// The last component of a dropped path, trailing '/' ignored; empty for the root.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // For "a/b/" the loop trims to "a/b", rfind gives 1 and the name is "b". For "/" one character
  // is kept, rfind gives 0 and the name is empty.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(name);
}

std::string join(const std::string& dir, const std::string& name) {
  // A separator is added only when dir lacks one: join("/", "x") gives "/x" and join("a", "x")
  // gives "a/x".
  return dir.empty() || dir.back() != '/' ? dir + "/" + name : dir + name;
}

class Walker {
 public:
  LocalWalk out;

  // The test is strictly greater, so the walk holds one file past the limit. That is how "over" is
  // told apart from exactly the limit.
  bool full() const { return out.files.size() > kFolderUploadMaxFiles; }

  // One item that stat() has described, at `rel`.
  Result<void> walk(const std::string& path, const std::string& rel, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
      out.files.push_back({rel, path, static_cast<std::uint64_t>(st.st_size)});
      return {};
    }
    if (!S_ISDIR(st.st_mode)) return {};
    // A folder is known by its device and inode, so a link and the folder it names count as the
    // same folder.
    std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    // a link back to a folder on the way here would never end
    if (std::find(parents_.begin(), parents_.end(), id) != parents_.end()) return {};
    auto names = entries(path);
    // This returns before the push, so parents_ needs no pop here.
    if (!names) return std::move(names).take_error();
    parents_.push_back(id);
    bool any = false;
    for (const std::string& name : *names) {
      std::string child = join(path, name);
      if (!valid_utf8(name)) {
        // Every early return pops the id pushed above, so parents_ only ever holds the folders on
        // the current path.
        parents_.pop_back();
        return read_failure(child, "Nom de fichier invalide");
      }
      struct stat cst {};
      probe_folder(path);
      // stat follows links, so a link to a file or folder is walked as what it points to.
      if (::stat(child.c_str(), &cst) != 0) continue;  // a dangling link, or gone meanwhile
      if (!S_ISREG(cst.st_mode) && !S_ISDIR(cst.st_mode)) continue;
      any = true;
      if (auto ok = walk(child, rel + "/" + name, cst); !ok) {
        parents_.pop_back();
        return ok;
      }
      // The break ends this folder's loop, and each caller checks full() after the recursive call
      // returns, so the whole walk unwinds.
      if (full()) break;
    }
    parents_.pop_back();
    // A folder whose entries were all skipped (pipes, devices, dangling links) is listed as empty
    // too. A folder cut short after one kept entry is not.
    if (!any) out.empty.push_back(rel);
    return {};
  }

 private:
  std::vector<std::pair<dev_t, ino_t>> parents_;

  // The folder's entry names, sorted, without "." and "..".
  static Result<std::vector<std::string>> entries(const std::string& path) {
    probe_folder(path);
    DIR* d = ::opendir(path.c_str());
    if (!d) return os_failure(path, errno);
    std::vector<std::string> names;
    for (;;) {
      // errno is cleared first, so a null from readdir at the end of the listing is not taken for
      // an error.
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) break;
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      names.emplace_back(n);
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return os_failure(path, err);
    // The sort is byte-wise, so entry order does not depend on the order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

Result<LocalWalk> walk_local(const std::vector<std::string>& paths) {
  Walker w;
  // what the dropped items are is known before any of them is walked, so that a file-only drop is told
  // apart however many files come first
  std::vector<struct stat> stats(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    probe_folder(std::filesystem::path(paths[i]).parent_path().string());
    if (::stat(paths[i].c_str(), &stats[i]) != 0) return os_failure(paths[i], errno);
    if (S_ISDIR(stats[i].st_mode)) w.out.folder = true;
  }
  for (std::size_t i = 0; i < paths.size() && !w.full(); ++i) {
    std::string name = last_component(paths[i]);
    // The root "/" gives an empty name, so it is refused here.
    if (name.empty() || name == "/" || !valid_utf8(name))
      return read_failure(paths[i], "Nom de fichier invalide");
    if (auto ok = w.walk(paths[i], name, stats[i]); !ok) return std::move(ok).take_error();
  }
  // This is true only when the last file pushed took the count past the limit.
  w.out.over = w.full();
  return std::move(w.out);
}

std::string local_walk_json(const LocalWalk& w) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : w.files) files.push_back({{"rel", f.rel}, {"path", f.path}, {"size", f.size}});
  nlohmann::ordered_json out;
  out["folder"] = w.folder;
  out["files"] = std::move(files);
  out["empty"] = w.empty;
  out["over"] = w.over;
  return out.dump();
}

Task<Result<std::string>> walk_local_task(std::vector<std::string> paths) {
  return on_user_files([paths = std::move(paths)]() -> Result<std::string> {
    auto w = walk_local(paths);
    if (!w) return std::move(w).take_error();
    return local_walk_json(*w);
  });
}

}  // namespace vorn
