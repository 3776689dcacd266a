// Runs surge-get (or any program) as a child and keeps what it wrote.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace surge_get_test {

// What a program run by RunCaptured left behind.
struct CapturedRun {
  int exit_code = -1;  // -1 when it could not be started or did not exit normally
  std::string out;
  std::string err;
};

// Runs args[0] (a path, not looked up in PATH) with the other arguments, its standard input
// empty, and returns its exit code and everything it wrote on its standard output and error
// (kept in memory files, so that a large output cannot block it on a full pipe).
inline CapturedRun RunCaptured(const std::vector<std::string>& args) {
  CapturedRun run;
  const int out_fd = memfd_create("stdout", MFD_CLOEXEC);
  const int err_fd = memfd_create("stderr", MFD_CLOEXEC);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = 0;
  const int rc = out_fd < 0 || err_fd < 0
                     ? -1
                     : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  for (auto [fd, text] : {std::pair{out_fd, &run.out}, std::pair{err_fd, &run.err}}) {
    if (fd < 0) continue;
    char buffer[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = pread(fd, buffer, sizeof(buffer), at)) > 0; at += n) {
      text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
  }
  return run;
}

}  // namespace surge_get_test
