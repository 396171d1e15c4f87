#include "files/part_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "store/data_dir.h"
#include "util/text.h"
#include "util/user_files.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRandomHex = 12;
constexpr std::string_view kPartSuffix = ".part";
// "." + the random hex + ".part".
constexpr std::size_t kPartExtra = 1 + kRandomHex + kPartSuffix.size();
constexpr const char* kRecord = "downloads.json";

std::string part_error_text(int err) {
  return std::generic_category().message(err);
}

bool lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The destinations with downloads under way in this process, and how many each. Never destroyed: the jobs
// that use it run on the user-files threads, which may outlive main.
struct Running {
  std::mutex mu;
  std::map<std::string, int> count;
};

Running& running() {
  static Running* r = new Running;
  return *r;
}

std::set<std::string> load_record(const fs::path& dir) {
  std::set<std::string> out;
  auto text = read_data_file(dir, kRecord);
  if (!text || !*text) return out;
  // A record that cannot be read is only a missed clean-up: it is replaced by the next change.
  auto v = nlohmann::json::parse(**text, nullptr, false);
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (e.is_string()) out.insert(e.get<std::string>());
  return out;
}

void save_record(const fs::path& dir, const std::set<std::string>& dests) {
  nlohmann::json v = nlohmann::json::array();
  for (const auto& d : dests) v.push_back(d);
  (void)write_atomic(dir, kRecord, v.dump(2) + "\n");
}

// Adds or removes `dest` in the record of the data directory `dir`.
void change_record(const fs::path& dir, const std::string& dest, bool add) {
  auto lock = lock_data_file(dir, kRecord);
  auto dests = load_record(dir);
  bool changed = add ? dests.insert(dest).second : dests.erase(dest) > 0;
  if (changed) save_record(dir, dests);
}

void change_record(const std::string& dest, bool add) {
  if (auto dir = data_dir()) change_record(*dir, dest, add);
}

}  // namespace

std::string part_stem(std::string_view name) {
  return std::string(utf8_prefix(name, kFileNameMax - kPartExtra));
}

bool is_part_name(std::string_view entry, std::string_view stem) {
  if (entry.size() != stem.size() + kPartExtra || entry.substr(0, stem.size()) != stem) return false;
  std::string_view rest = entry.substr(stem.size());
  return rest[0] == '.' && lower_hex(rest.substr(1, kRandomHex)) &&
         rest.substr(1 + kRandomHex) == kPartSuffix;
}

PartFile::PartFile(std::string dest)
    : dest_(std::move(dest)), folder_(fs::path(dest_).parent_path().string()) {}

PartFile::~PartFile() {
  std::lock_guard lk(mu_);
  close_locked();
}

void PartFile::close_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> PartFile::create() {
  std::lock_guard lk(mu_);
  if (removed_) return fail(part_error_text(ECANCELED));
  probe_folder(folder_);
  std::string stem = part_stem(fs::path(dest_).filename().string());
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char raw[kRandomHex / 2];
    randombytes_buf(raw, sizeof raw);
    char hex[kRandomHex + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    std::string path = (fs::path(folder_) / (stem + "." + hex + std::string(kPartSuffix))).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(part_error_text(errno));
    }
    // Between the creation and the lock, a clean-up may have taken the file for a stale one: it removes
    // only while it holds the lock, so a file that still has its name once locked is ours. (On a file
    // system without locks the file stays unheld, and no clean-up removes what it cannot lock either.)
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = std::move(path);
    return {};
  }
  return fail(part_error_text(EEXIST));
}

Result<void> PartFile::write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  if (fd_ < 0) return fail(part_error_text(EBADF));
  probe_folder(folder_);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(part_error_text(errno));
    if (n == 0) return fail(part_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> PartFile::finish() {
  std::lock_guard lk(mu_);
  if (fd_ < 0) return fail(part_error_text(EBADF));
  probe_folder(folder_);
  // The close reports what the file system could not write; a second handle keeps the lock meanwhile, so
  // that the file is never unheld while it has the part file's name.
  int keep = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  int closed = ::close(fd_);
  int close_err = errno;
  fd_ = keep;
  if (closed != 0) return fail(part_error_text(close_err));
  if (::rename(path_.c_str(), dest_.c_str()) != 0) return fail(part_error_text(errno));
  path_.clear();
  close_locked();
  return {};
}

void PartFile::remove() {
  std::lock_guard lk(mu_);
  removed_ = true;
  // Removed while still locked: no clean-up can take it meanwhile.
  if (!path_.empty()) {
    probe_folder(folder_);
    ::unlink(path_.c_str());
  }
  path_.clear();
  close_locked();
}

std::string PartFile::path() const {
  std::lock_guard lk(mu_);
  return path_;
}

std::optional<std::size_t> remove_stale_parts(const std::string& dest) {
  fs::path p{dest};
  std::string name = p.filename().string();
  if (name.empty()) return 0;
  std::string stem = part_stem(name);
  std::string folder = p.parent_path().string();
  probe_folder(folder);
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!d) {
    if (listing >= 0) ::close(listing);
    ::close(dir);
    return std::nullopt;
  }
  std::vector<std::string> candidates;
  while (dirent* e = ::readdir(d))
    if (is_part_name(e->d_name, stem)) candidates.emplace_back(e->d_name);
  ::closedir(d);

  std::size_t removed = 0;
  for (const auto& entry : candidates) {
    struct stat before {};
    if (::fstatat(dir, entry.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode))
      continue;
    // Never through a link, and never waiting on whatever took the name since.
    int fd = ::openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == before.st_dev &&
                st.st_ino == before.st_ino;
    // A download under way holds its part file: only an unheld one is stale.
    if (same && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat now {};
      if (::fstatat(dir, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
          now.st_ino == st.st_ino && ::unlinkat(dir, entry.c_str(), 0) == 0)
        ++removed;
    }
    ::close(fd);
  }
  ::close(dir);
  return removed;
}

void note_download_started(const std::string& dest) {
  Running& r = running();
  std::lock_guard lk(r.mu);
  if (r.count[dest]++ == 0) change_record(dest, true);
}

void note_download_ended(const std::string& dest) {
  Running& r = running();
  std::lock_guard lk(r.mu);
  auto it = r.count.find(dest);
  if (it == r.count.end()) return;
  if (--it->second > 0) return;
  r.count.erase(it);
  change_record(dest, false);
}

void sweep_noted_downloads(const fs::path& dir) {
  std::set<std::string> dests;
  Running& r = running();
  {
    std::lock_guard lk(r.mu);
    auto lock = lock_data_file(dir, kRecord);
    dests = load_record(dir);
    // A download under way has looked at its destination itself.
    std::erase_if(dests, [&r](const std::string& d) { return r.count.count(d) > 0; });
  }
  // Each destination on a thread of its own, with no lock held: one that never answers holds back neither
  // the others nor any download.
  for (const auto& dest : dests)
    post_user_files([dir, dest] {
      // A folder that is not there now (a disk not plugged in, a share not mounted) keeps its entry, for a
      // later start-up to sweep once it is back.
      if (!remove_stale_parts(dest)) return;
      Running& r = running();
      std::lock_guard lk(r.mu);
      // A download that started meanwhile keeps its entry; it forgets it itself when it ends.
      if (!r.count.count(dest)) change_record(dir, dest, false);
    });
}

}  // namespace vorn
