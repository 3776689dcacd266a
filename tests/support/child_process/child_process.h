// A child program for tests (a server the test talks to): started with posix_spawn from an
// argument vector, its standard output read line by line through a pipe, stopped with SIGTERM
// (then SIGKILL) and reaped by the destructor.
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
  bool Start(const std::vector<std::string>& argv, const std::string& stderr_file = "");
  // The next line of standard output (without its newline), or nothing at end or time-out.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // SIGTERM, up to two seconds' grace, then SIGKILL; returns the wait status (or -1).
  int Stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
};

}  // namespace test_support
