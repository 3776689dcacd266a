// Starts a test's child so that it cannot outlive the test: the child leads a process group of
// its own, so that a stop reaches what it started as well, and the kernel sends it SIGKILL when
// the thread that started it ends (a crashed or killed test included). Whoever starts a child
// from a short-lived thread must wait for it in that thread. The start itself is the platform's
// (platform/process/fork_exec.h): only the standard streams and the descriptors named in
// `keep_fds` reach the child, and its signals start as the test's did (start_signals.h).
//
// A child that changes its user (setpriv) loses the death signal; its group is still stopped
// by SignalGroup / KillGroup.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/fork_exec.h"

extern char** environ;

namespace test_support {

struct TiedSpawnOptions {
  // Descriptors to become the child's standard input, output and error; -1 keeps the test's.
  int std_fds[3] = {-1, -1, -1};
  // Descriptors beyond 0-2 to keep open across exec; every other one is closed by it.
  std::vector<int> keep_fds;
  // The child's working folder; empty keeps the test's.
  std::string folder;
  // Look argv[0] up in PATH when it holds no '/'.
  bool search_path = false;
  // The child's environment; null passes the test's own.
  char* const* envp = nullptr;
  // What the child gets when the test's starting thread ends (fork_exec.h).
  int death_signal = SIGKILL;
};

// Where argv0 is found along PATH, or argv0 itself when it names a path or is not found.
inline std::string FindInPath(const std::string& argv0) {
  if (argv0.find('/') != std::string::npos) return argv0;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + argv0;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return argv0;
}

// Starts argv[0]; 0 and the child's pid in *pid, or the errno of the failed step (-1 in *pid).
inline int SpawnTied(pid_t* pid, const std::vector<std::string>& args,
                     const TiedSpawnOptions& options = {}) {
  *pid = -1;
  if (args.empty()) return EINVAL;
  const std::string program = options.search_path ? FindInPath(args[0]) : args[0];
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  platform::ForkExecOptions start;
  for (int target = 0; target < 3; ++target) start.std_fds[target] = options.std_fds[target];
  start.keep_fds = options.keep_fds;
  if (!options.folder.empty()) start.folder = options.folder.c_str();
  start.new_process_group = true;
  start.end_with_parent = true;
  start.death_signal = options.death_signal;
  char* const* envp = options.envp != nullptr ? options.envp : environ;
  return platform::ForkExec(pid, program.c_str(), argv.data(), envp, start);
}

// Sends `signal` to the group the child leads: the child and what it started there.
inline void SignalGroup(pid_t pid, int signal) {
  if (pid <= 0) return;
  if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

// Kills what is left of the group of a child already reaped (a group id is not reused while
// the group has members).
inline void KillGroupRemains(pid_t pid) {
  if (pid > 0) ::kill(-pid, SIGKILL);
}

}  // namespace test_support
