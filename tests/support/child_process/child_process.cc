/*
 * Runs one child at a time, with its stdout on a pipe that is read line by line and its stderr
 * optionally appended to a file. Start stops any previous child, then spawns through SpawnTied
 * with the pipe's write end as stdout. ReadLine buffers pipe data in pending_ and hands out whole
 * lines. Stop, which the destructor also runs, signals the child's group, reaps the child and
 * closes the pipe.
 */
#include "tests/support/child_process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/test_util/tied_spawn.h"

namespace test_support {

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& stderr_file) {
  // One object, one child: a restart must not leave the first one running unseen.
  Stop();
  // Bytes left over from the previous child's output must not become the start of the new child's
  // first line.
  pending_.clear();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  TiedSpawnOptions options;
  options.std_fds[STDOUT_FILENO] = pipe_fds[1];
  int err_fd = -1;
  if (!stderr_file.empty()) {
    err_fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    options.std_fds[STDERR_FILENO] = err_fd;
  }
  // A stderr file that cannot be opened makes Start fail with open's errno, and nothing is
  // spawned.
  const int rc = err_fd < 0 && !stderr_file.empty() ? errno : SpawnTied(&pid_, argv, options);
  ::close(pipe_fds[1]);
  if (err_fd >= 0) ::close(err_fd);
  if (rc != 0) {
    pid_ = -1;
    ::close(pipe_fds[0]);
    return false;
  }
  stdout_fd_ = pipe_fds[0];
  return true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (stdout_fd_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{stdout_fd_, POLLIN, 0};
    // A poll timeout or error goes round the loop again, where the deadline check ends the wait.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(stdout_fd_, buffer, sizeof(buffer));
    // End of file or a read error closes the pipe; lines already in pending_ are still handed out.
    if (got <= 0) {
      ::close(stdout_fd_);
      stdout_fd_ = -1;
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

int ChildProcess::Stop() {
  int status = -1;
  if (pid_ > 0) {
    SignalGroup(pid_, SIGTERM);
    bool reaped = false;
    // Up to 1000 checks, 10 ms apart, give the child about ten seconds before SIGKILL.
    for (int i = 0; i < 1000 && !reaped; ++i) {
      reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped) {
      SignalGroup(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    KillGroupRemains(pid_);
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
  // -1 when no child was running.
  return status;
}

}  // namespace test_support
