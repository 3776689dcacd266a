// The processes a test's children leave behind. A test that must start nothing that outlives it
// (no session bus autolaunched for its display, no accessibility bus or registry) makes its
// process a child subreaper first: whatever its children orphan then comes to it instead of to
// process 1, so every process they started is seen here, however deeply it was detached.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_util/wait_until.h"

namespace test_support {

// A /proc file of a process that may end while it is read: what could be read.
inline std::string ReadProcFile(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The processes whose parent is this process: the running ones, or the ended ones (zombies)
// with `ended`.
inline std::set<pid_t> ChildrenOfThisProcess(bool ended = false) {
  std::set<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadProcFile(entry.path() / "stat");
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == ::getpid() && (state == 'Z') == ended) children.insert(std::stoi(name));
  }
  return children;
}

// The command line of `pid`, its arguments joined by spaces.
inline std::string CommandOf(pid_t pid) {
  std::string command =
      ReadProcFile(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline");
  for (char& c : command) {
    if (c == '\0') c = ' ';
  }
  return command;
}

// Makes this process a child subreaper and remembers its children of the moment (a private X
// server, a private bus), which are not counted as left behind. Main thread; one per process.
class AdoptedProcesses {
 public:
  AdoptedProcesses()
      : subreaper_(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0), before_(ChildrenOfThisProcess()) {}
  // Ends what is still left, and what that started in turn, which comes to this process too.
  ~AdoptedProcesses() {
    WaitUntil([&] {
      for (pid_t pid : Running()) ::kill(pid, SIGKILL);
      return Running().empty();
    });
  }
  AdoptedProcesses(const AdoptedProcesses&) = delete;
  AdoptedProcesses& operator=(const AdoptedProcesses&) = delete;

  // False when the process could not become a subreaper: nothing would be seen then.
  bool watching() const { return subreaper_; }

  // The children that came since, still running; the ended ones are reaped.
  std::set<pid_t> Running() const {
    for (pid_t pid : ChildrenOfThisProcess(true)) {
      if (!before_.count(pid)) ::waitpid(pid, nullptr, WNOHANG);
    }
    std::set<pid_t> running;
    for (pid_t pid : ChildrenOfThisProcess()) {
      if (!before_.count(pid)) running.insert(pid);
    }
    return running;
  }

  // Waits up to `wait` for every one of them to end; what is still running then.
  std::set<pid_t> LeftAfter(std::chrono::milliseconds wait) const {
    std::set<pid_t> left;
    WaitUntil([&] { return (left = Running()).empty(); }, wait);
    return left;
  }

 private:
  bool subreaper_;
  std::set<pid_t> before_;
};

}  // namespace test_support
