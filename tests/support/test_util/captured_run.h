// Runs a program as a child with this process's environment and waits for it, keeping what it
// wrote to its standard output and error streams (through files in a scratch folder).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
  std::string err;
};

// args[0] is a path (not looked up in PATH). The streams pass through "stdout.txt" and
// "stderr.txt" in `scratch`, which the parent opens before the program starts, so a program
// run under another user can still write them. The program is tied to the test (tied_spawn.h).
inline CapturedRun RunCaptured(const std::vector<std::string>& args,
                               const std::filesystem::path& scratch) {
  const std::filesystem::path out_path = scratch / "stdout.txt";
  const std::filesystem::path err_path = scratch / "stderr.txt";
  const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  TiedSpawnOptions options;
  options.std_fds[0] = in_fd;
  options.std_fds[1] = out_fd;
  options.std_fds[2] = err_fd;
  CapturedRun result;
  pid_t pid = -1;
  const int rc = in_fd < 0 || out_fd < 0 || err_fd < 0 ? EIO : SpawnTied(&pid, args, options);
  for (const int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  if (rc != 0) return result;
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
