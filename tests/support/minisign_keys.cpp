/*
 * Makes a `minisign` key pair in a fresh temporary folder for each `SigningKey` and signs data
 * with it by running the `minisign` program as a child process. Each result is read back from the
 * files the tool writes into that folder. `run_minisign` spawns the tool without a shell and
 * throws if it cannot start or exits with a non-zero status. The folder and its contents are
 * removed with the key. `base64` encodes bytes with libsodium's original variant.
 */
#include "support/minisign_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vorn::test {

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

extern "C" char** environ;

// Runs minisign with `args` (no shell, its chatter sent to /dev/null); throws when it does not succeed.
void run_minisign(std::vector<std::string> args) {
  // The program name goes first as `argv[0]`. `argv` points into the strings of `args`, which
  // outlive the spawn, and the final null entry ends the list as `exec` requires.
  args.insert(args.begin(), "minisign");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptors 0 and 1 are redirected to `/dev/null`; the child inherits standard error.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // `posix_spawnp` looks up `minisign` on `PATH` and passes this process's environment.
  int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("minisign cannot be started (is it installed?)");
  int status = 0;
  // Waits for this child and accepts only a normal exit with status 0.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("minisign failed");
}

}  // namespace

SigningKey::SigningKey() {
  // `mkdtemp` replaces the `XXXXXX` in place and creates the folder, so `tmpl` holds the real path
  // afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-sign-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
}

SigningKey::~SigningKey() {
  std::error_code ec;
  // Errors land in `ec`, so the destructor does not throw.
  std::filesystem::remove_all(dir_, ec);
}

std::string SigningKey::pubkey_setting() const {
  return base64(read_file(dir_ / "key.pub"));
}

// Drops the public key file's first line and any trailing line ends. If the text has no newline,
// `find` gives `npos`, which wraps to 0 when 1 is added, so the whole text is returned.
std::string SigningKey::pubkey_line() const {
  std::string text = read_file(dir_ / "key.pub");
  auto nl = text.find('\n');
  std::string line = text.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Each call overwrites the same `package` file in the key's folder and signs it into
// `package.minisig`, with `-l` added for legacy. Concurrent calls on one key would share these
// files.
std::string SigningKey::sign(std::string_view data, const std::string& trusted_comment, bool legacy) const {
  auto file = dir_ / "package";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  std::vector<std::string> args = {"-S",           "-s", (dir_ / "key.sec").string(),         "-m",
                                   file.string(),  "-x", (dir_ / "package.minisig").string(), "-t",
                                   trusted_comment};
  if (legacy) args.push_back("-l");
  run_minisign(args);
  return read_file(dir_ / "package.minisig");
}

std::string base64(std::string_view bytes) {
  // `sodium_init` must run before libsodium is used; a negative result is a failure, and calling
  // it again is allowed.
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  // `sodium_base64_ENCODED_LEN` includes the terminating null, which is cut off after encoding.
  // For example, 3 bytes give a length of 5, then 4 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminator
  return out;
}

}  // namespace vorn::test
