// A process the test did not start itself (one a test's child started and left behind), watched
// through a process descriptor: whether it has ended, and a SIGKILL when the watch goes, which
// reaches that very process even if its id has been reused since.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

namespace test_support {

class WatchedProcess {
 public:
  // Watches `pid`; not valid() when no such process runs.
  explicit WatchedProcess(pid_t pid)
      : fd_(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}
  // Kills the process if it still runs and waits (bounded) until it has ended.
  ~WatchedProcess() {
    if (fd_ < 0) return;
    if (!Ended(std::chrono::milliseconds(0))) {
      ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
      Ended(std::chrono::seconds(10));
    }
    ::close(fd_);
  }
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  bool valid() const { return fd_ >= 0; }

  // True once the process has ended (or when it is not watched); false when `limit` passed first.
  bool Ended(std::chrono::milliseconds limit) const {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) != 0;
  }

 private:
  int fd_;
};

// The process id a program wrote into `file` (as "echo $!" or "echo $$" does), or nullopt.
inline std::optional<pid_t> ReadPidFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace test_support
