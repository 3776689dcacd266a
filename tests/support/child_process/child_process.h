// A child program for tests (a server the test talks to): started from an argument vector tied
// to the test (see tied_spawn.h), its standard output read line by line through a pipe, stopped
// with SIGTERM (then SIGKILL) to its process group and reaped by the destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is the program path. Standard error goes to `stderr_file` when given, else stays.
  // A child this object still runs is stopped first.
  bool Start(const std::vector<std::string>& argv, const std::string& stderr_file = "");
  // The next line of standard output (without its newline), or nothing at end or time-out.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // SIGTERM to the child's group, up to ten seconds' grace (a sanitizer build on a busy machine
  // may take seconds to end dozens of threads), then SIGKILL; returns the child's wait status
  // (or -1).
  int Stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
};

}  // namespace test_support
