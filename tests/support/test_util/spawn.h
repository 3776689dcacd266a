// Starts a test program as a child without waiting for it.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/test_util/tied_spawn.h"

namespace test_support {

// Starts args[0] (a path, not looked up in PATH) with the other arguments and this process's
// environment, tied to the test (tied_spawn.h); the child's pid, or -1 when it could not be
// started. The caller reaps it.
inline pid_t Spawn(const std::vector<std::string>& args) {
  pid_t pid = -1;
  if (SpawnTied(&pid, args) != 0) return -1;
  return pid;
}

// Ends a child started with Spawn when the scope ends, whatever the test's outcome: a child still
// running is killed with its group and reaped; one the caller reaped is left alone.
class EndAtScopeExit {
 public:
  explicit EndAtScopeExit(pid_t pid) : pid_(pid) {}
  ~EndAtScopeExit() {
    if (pid_ <= 0) return;
    const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
    if (done == 0) {
      SignalGroup(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (done >= 0) KillGroupRemains(pid_);
  }
  EndAtScopeExit(const EndAtScopeExit&) = delete;
  EndAtScopeExit& operator=(const EndAtScopeExit&) = delete;

 private:
  pid_t pid_;
};

}  // namespace test_support
