/*
 * Relaunches this same executable through /proc/self/exe, filtered to one test with disabled tests
 * allowed, so DISABLED_ tests run only when called this way. The child inherits the parent's
 * environment plus the added entries. The runner polls waitpid until the child ends or the time
 * limit passes. kill_when stops the processes before checking the condition again and then kills
 * them, so what is on disk at death is what was checked.
 */
#include "support/fresh_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

// The parent's environment is copied into the child's.
extern char** environ;

namespace vorn::test {

pid_t start_fresh_process(const std::string& name, const std::vector<std::string>& env) {
  std::vector<std::string> added = env;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  // These pointers refer into added, which lives until posix_spawn returns.
  for (auto& e : added) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string also = "--gtest_also_run_disabled_tests", filter = "--gtest_filter=" + name;
  char* argv[] = {exe.data(), also.data(), filter.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number rather than setting errno, so any nonzero result counts as
  // failure.
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

::testing::AssertionResult run_in_fresh_process(const std::string& name, const std::vector<std::string>& env,
                                                std::chrono::seconds limit) {
  pid_t pid = start_fresh_process(name, env);
  if (pid < 0) return ::testing::AssertionFailure() << "could not start " << name;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // With WNOHANG, waitpid answers 0 while the child runs, so it is checked every 20 ms.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // Past the deadline the child is killed and then reaped, so it does not remain as a zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return ::testing::AssertionFailure() << name << " did not end in time";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only a normal exit with status 0 passes; death by a signal counts as a failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " failed (see its output)";
}

bool kill_when(const std::vector<pid_t>& pids, const std::function<bool()>& moment,
               std::chrono::seconds limit) {
  auto signal_all = [&](int sig) {
    for (pid_t pid : pids) ::kill(pid, sig);
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    // Until the condition appears to hold, the loop only yields and checks again.
    if (!moment()) {
      std::this_thread::yield();
      continue;
    }
    // waitpid with WUNTRACED returns once each process has really stopped, so nothing changes on
    // disk during the second check.
    signal_all(SIGSTOP);
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, WUNTRACED);
    }
    found = moment();
    // If the condition no longer holds, the processes are resumed and the search goes on.
    if (!found) signal_all(SIGCONT);
  }
  // SIGKILL ends stopped processes too, so they are killed and reaped whether or not the moment
  // was found.
  signal_all(SIGKILL);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  return found;
}

}  // namespace vorn::test
