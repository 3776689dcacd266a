// Starts a test's child so that it cannot outlive the test: the child leads a process group of
// its own, so that a stop reaches what it started as well, and the kernel sends it SIGKILL when
// the thread that started it ends (a crashed or killed test included). Whoever starts a child
// from a short-lived thread must wait for it in that thread.
//
// A child that changes its user (setpriv) loses the death signal; its group is still stopped
// by SignalGroup / KillGroup.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

struct TiedSpawnOptions {
  // Descriptors to become the child's standard input, output and error; -1 keeps the test's.
  int std_fds[3] = {-1, -1, -1};
  // Descriptors beyond 0-2 to keep open across exec (their close-on-exec flag is cleared).
  std::vector<int> keep_fds;
  // The child's working folder; empty keeps the test's.
  std::string folder;
  // Look argv[0] up in PATH when it holds no '/'.
  bool search_path = false;
  // The child's environment; null passes the test's own.
  char* const* envp = nullptr;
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
  char* const* envp = options.envp != nullptr ? options.envp : environ;
  const char* folder = options.folder.empty() ? nullptr : options.folder.c_str();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  sigset_t all;
  sigset_t old_mask;
  sigfillset(&all);
  // No handler of the test may run in the child before exec.
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    int err = 0;
    if (::setpgid(0, 0) != 0) err = errno;
    if (err == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
    // The test may have ended before the signal was armed.
    if (err == 0 && ::getppid() != parent) ::_exit(127);
    for (int target = 0; err == 0 && target < 3; ++target) {
      const int from = options.std_fds[target];
      if (from < 0) continue;
      const int rc = from == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(from, target);
      if (rc < 0) err = errno;
    }
    for (const int fd : options.keep_fds) {
      if (err == 0 && ::fcntl(fd, F_SETFD, 0) != 0) err = errno;
    }
    if (err == 0 && folder != nullptr && ::chdir(folder) != 0) err = errno;
    if (err == 0) {
      ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
      ::execve(program.c_str(), argv.data(), envp);
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return fork_errno;
  }
  // Set here too, so that a group signal sent right after the start reaches the child.
  ::setpgid(child, child);
  int err = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    ::waitpid(child, nullptr, 0);
    return err;
  }
  *pid = child;
  return 0;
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
