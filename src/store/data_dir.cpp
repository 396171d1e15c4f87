#include "store/data_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "util/text.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppId = "com.vorn.desktop";

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

// Never destroyed, as the files' locks below: jobs on the threads for the user's files, which may outlive
// main, look the data directory up to note their downloads.
struct Override {
  std::mutex mu;
  std::optional<Result<fs::path>> dir;
};

Override& override_state() {
  static Override* o = new Override;
  return *o;
}

// The home directory from the environment, else from the user database.
std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A name no other write uses: this process's id and a counter of its writes, after the target's name, or its
// first bytes (cut between characters) when the whole would pass kFileNameMax.
std::string temporary_name(std::string_view name) {
  static std::atomic<unsigned long long> counter{0};
  std::string tail = fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
  return std::string(utf8_prefix(name, kFileNameMax - tail.size())) + tail;
}

// mkdir -p, each folder it creates readable by this user alone: the data folder holds panel addresses,
// layouts and the event log. An existing directory is no failure.
Result<void> make_dirs(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    int err = errno;
    // A parent we may not create in but that exists (a read-only mount point, say) is fine.
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(os_error(err));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
  return {};
}

// Makes the rename of a file in `dir` durable.
int sync_dir(const fs::path& dir) {
  int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return errno;
  Fd fd(raw);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

// Takes back from other users a data folder that an earlier version created open to them.
void tighten_data_dir(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
    (void)::chmod(dir.c_str(), st.st_mode & 0700);
}

// The process id in a temporary name "<name>.<pid>-<n>.tmp", or 0 when the name is not one.
pid_t writer_of(std::string_view file) {
  constexpr std::string_view suffix = ".tmp";
  if (file.size() <= suffix.size() || file.substr(file.size() - suffix.size()) != suffix) return 0;
  std::string_view stem = file.substr(0, file.size() - suffix.size());
  auto dash = stem.rfind('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view count = stem.substr(dash + 1);
  auto dot = stem.rfind('.', dash);
  if (dot == std::string_view::npos || dot == 0) return 0;
  std::string_view pid = stem.substr(dot + 1, dash - dot - 1);
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 19 && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(count) || !digits(pid)) return 0;
  unsigned long long value = std::stoull(std::string(pid));
  return value > 0 && value <= 0x7fffffff ? static_cast<pid_t>(value) : 0;
}

bool process_runs(pid_t pid) {
  // EPERM: it runs, as another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::size_t remove_stale_temporaries(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    pid_t pid = writer_of(file);
    if (pid == 0 || pid == ::getpid() || process_runs(pid)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<fs::path> data_dir() {
  {
    Override& o = override_state();
    std::lock_guard lk(o.mu);
    if (o.dir) return *o.dir;
  }
  // XDG: an unset, empty or relative XDG_DATA_HOME means ~/.local/share.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return fs::path(xdg) / kAppId;
  auto home = home_dir();
  if (!home) return fail("Dossier de données introuvable : aucun dossier personnel");
  return fs::path(*home) / ".local" / "share" / kAppId;
}

void set_data_dir_override(std::optional<Result<fs::path>> dir) {
  Override& o = override_state();
  std::lock_guard lk(o.mu);
  o.dir = std::move(dir);
}

Result<std::optional<std::string>> read_data_file(const fs::path& dir, std::string_view name) {
  fs::path path = dir / name;
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<std::string>();
    return fail(os_error(err));
  }
  Fd fd(raw);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

namespace {

// One file's replacement: a temporary file of its own beside the target, written, flushed, then renamed over
// the target. Until the rename, the temporary file goes when this does: its name is this write's alone,
// nobody else would reuse it.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }

  // Creates the temporary file and writes the bytes to it; 0 or the errno.
  int write(const fs::path& target, std::string_view bytes) {
    target_ = target;
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string name = target.filename().string();
    // O_EXCL: a leftover of a crashed process that had this id, or a link planted under the name, is never
    // written through; take the next name.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
      fs::path tmp = dir / temporary_name(name);
      fd_ = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0)
        tmp_ = std::move(tmp);
      else if (errno != EEXIST)
        return errno;
    }
    if (fd_ < 0) return EEXIST;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<std::size_t>(n);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // The disk may start on the bytes now, so that the flushes of several files overlap.
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return 0;
  }

  // On the disk before the rename, so that after a crash the name holds the old bytes or the new ones.
  int flush() {
    if (::fsync(fd_) != 0) return errno;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

  int rename() {
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) return errno;
    tmp_.clear();
    return 0;
  }

 private:
  fs::path target_;
  fs::path tmp_;
  int fd_ = -1;
};

}  // namespace

int replace_file_atomically(const fs::path& target, std::string_view bytes) {
  StagedFile file;
  if (int err = file.write(target, bytes)) return err;
  if (int err = file.flush()) return err;
  if (int err = file.rename()) return err;
  // The rename itself on the disk too: otherwise a crash can bring back the old file after the caller
  // acted on the new one (a panel's key stored in the vault while panels.json forgets the panel).
  fs::path dir = target.parent_path();
  return sync_dir(dir.empty() ? fs::path(".") : dir);
}

Result<void> write_atomic(const fs::path& dir, std::string_view name, std::string_view bytes) {
  if (auto r = make_dirs(dir); !r) return r;
  tighten_data_dir(dir);
  if (int err = replace_file_atomically(dir / name, bytes)) return fail(os_error(err));
  return {};
}

Result<void> write_atomic_files(const fs::path& dir, const std::vector<DataFile>& files) {
  if (auto r = make_dirs(dir); !r) return r;
  tighten_data_dir(dir);
  std::vector<std::unique_lock<std::recursive_mutex>> locks;
  for (auto& f : files) locks.push_back(lock_data_file(dir, f.name));
  // Every file is written and flushed before the first rename, so that a failure until then replaces
  // none. They go by groups, each written whole before its first flush so that the disk flushes them
  // together rather than one after another, and so that few descriptors are open at once.
  constexpr std::size_t kGroup = 32;
  std::vector<StagedFile> staged(files.size());
  for (std::size_t from = 0; from < files.size(); from += kGroup) {
    std::size_t to = std::min(files.size(), from + kGroup);
    for (std::size_t i = from; i < to; ++i)
      if (int err = staged[i].write(dir / files[i].name, files[i].bytes)) return fail(os_error(err));
    for (std::size_t i = from; i < to; ++i)
      if (int err = staged[i].flush()) return fail(os_error(err));
  }
  for (auto& file : staged)
    if (int err = file.rename()) return fail(os_error(err));
  if (int err = sync_dir(dir)) return fail(os_error(err));
  return {};
}

std::unique_lock<std::recursive_mutex> lock_data_file(const fs::path& dir, std::string_view name) {
  struct Registry {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
  };
  // Never destroyed: a lock may be taken, or let go, by a job that outlives main.
  static Registry* registry = new Registry;
  std::recursive_mutex* m;
  {
    std::lock_guard lk(registry->mu);
    auto& slot = registry->locks[(dir / name).string()];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::recursive_mutex>(*m);
}

bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<void> check_id(std::string_view id) {
  if (!is_valid_id(id)) return fail("Identifiant invalide");
  return {};
}

}  // namespace vorn
