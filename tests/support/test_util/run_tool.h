// Runs a helper program of the test machine (7zz, md5sum, ...) and waits for it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_util/tied_spawn.h"

namespace test_support {

// Runs args[0], looked up in PATH, with the other arguments, in `cwd` when given, its output
// discarded; its exit status, or -1 when it could not be started or did not exit normally.
inline int RunTool(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  TiedSpawnOptions options;
  options.std_fds[1] = null_fd;
  options.std_fds[2] = null_fd;
  options.folder = cwd.string();
  options.search_path = true;
  pid_t pid = 0;
  const int rc = null_fd < 0 ? EIO : SpawnTied(&pid, args, options);
  if (null_fd >= 0) ::close(null_fd);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace test_support
