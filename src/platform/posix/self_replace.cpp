/*
 * Replaces the program's own executable file with new bytes on POSIX systems, and restarts the
 * process from it. replace_executable writes the bytes to a unique temporary file in the target's
 * folder, gives it the target's permission bits, syncs it and renames it over the target, while
 * TempFile removes the temporary file on any early return. running_executable reads the
 * /proc/self/exe link, and exec_executable returns only when execv fails.
 */
#include "platform/self_replace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vorn {

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

// Closes and removes the temporary file unless it was renamed into place.
struct TempFile {
  int fd = -1;
  std::string path;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Result<std::string> running_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("exécutable introuvable : {}", ec.message()));
  return p.string();
}

Result<void> replace_executable(const std::string& target, std::string_view bytes) {
  std::filesystem::path dest(target);
  std::filesystem::path dir = dest.parent_path();
  if (dir.empty()) dir = ".";

  mode_t mode = 0755;
  struct stat st {};
  // The permission bits come from the existing target with setuid and setgid cleared, so 04755
  // becomes 0755; when stat fails, 0755 is kept.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};

  TempFile tmp;
  std::string tmpl = (dir / ".vorn-update-XXXXXX").string();
  // mkstemp creates the file exclusively, readable and writable by us alone.
  tmp.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (tmp.fd < 0)
    return fail(fmt::format("écriture impossible dans « {} » : {}", dir.string(), errno_text(errno)));
  tmp.path = tmpl;

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // write may store fewer bytes than asked for, so the loop moves past each partial write and
  // retries after EINTR; a return of zero counts as a failure, so the loop cannot spin.
  while (left > 0) {
    ssize_t n = ::write(tmp.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return fail(fmt::format("écriture impossible dans « {} » : {}", dir.string(), errno_text(errno)));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // fchmod runs after the writes, since the file from mkostemp starts as 0600.
  if (::fchmod(tmp.fd, mode) != 0 || ::fsync(tmp.fd) != 0)
    return fail(fmt::format("écriture impossible dans « {} » : {}", dir.string(), errno_text(errno)));
  int fd = tmp.fd;
  // fd is cleared before close, so the TempFile destructor never closes it a second time, even
  // when close reports an error.
  tmp.fd = -1;
  if (::close(fd) != 0)
    return fail(fmt::format("écriture impossible dans « {} » : {}", dir.string(), errno_text(errno)));
  if (::rename(tmp.path.c_str(), target.c_str()) != 0)
    return fail(fmt::format("remplacement de « {} » impossible : {}", target, errno_text(errno)));
  // keep is set only once the rename has succeeded, so every earlier failure unlinks the temporary
  // file and leaves the target as it was.
  tmp.keep = true;
  // Make the rename itself durable.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::string exec_executable(const std::string& path) {
  std::string arg0 = path;
  // The new process gets the path as argv[0] and no further arguments.
  char* argv[] = {arg0.data(), nullptr};
  ::execv(path.c_str(), argv);
  return fmt::format("redémarrage impossible : {}", errno_text(errno));
}

}  // namespace vorn
