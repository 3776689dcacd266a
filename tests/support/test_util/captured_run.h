// Runs a program as a child with this process's environment and waits for it, keeping what it
// wrote to its standard output and error streams (through files in a scratch folder).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_util/tied_spawn.h"

namespace test_support {

struct CapturedRun {
  int status = -1;  // the exit code; -1 when not started or not exited normally
  std::string out;
  std::string err;  // when not started: why
};

// args[0] is a path (not looked up in PATH). The streams pass through "stdout.txt" and
// "stderr.txt" in `scratch`, which the parent opens before the program starts, so a program
// run under another user can still write them. The program is tied to the test (tied_spawn.h).
inline CapturedRun RunCaptured(const std::vector<std::string>& args,
                               const std::filesystem::path& scratch) {
  const std::filesystem::path out_path = scratch / "stdout.txt";
  const std::filesystem::path err_path = scratch / "stderr.txt";
  CapturedRun result;
  // On failure, `err` says what could not be opened or started, and why.
  const auto open_file = [&](const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0 && result.err.empty())
      result.err = "cannot open " + path.string() + ": " + std::strerror(errno);
    return fd;
  };
  const int in_fd = open_file("/dev/null", O_RDONLY);
  const int out_fd = open_file(out_path, O_WRONLY | O_CREAT | O_TRUNC);
  const int err_fd = open_file(err_path, O_WRONLY | O_CREAT | O_TRUNC);
  TiedSpawnOptions options;
  options.std_fds[0] = in_fd;
  options.std_fds[1] = out_fd;
  options.std_fds[2] = err_fd;
  pid_t pid = -1;
  const int rc = in_fd < 0 || out_fd < 0 || err_fd < 0 ? EIO : SpawnTied(&pid, args, options);
  for (const int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  if (rc != 0) {
    if (result.err.empty()) result.err = "cannot start " + args[0] + ": " + std::strerror(rc);
    return result;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  result.out = read(out_path);
  result.err = read(err_path);
  return result;
}

}  // namespace test_support
