#include "platform/process/fork_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/start_signals.h"

namespace platform {

// The errno of a failed step in the child comes back through a close-on-exec pipe, so the
// result reads like posix_spawn's.
// With `on_forked`, the child waits before exec until the parent closes its end of a second
// pipe; a parent that dies first takes the child with it (by the death signal when it is armed,
// else the child sees its parent gone and does not run its program).
int ForkExec(pid_t* pid_out, const char* program, char* const argv[], char* const envp[],
             const ForkExecOptions& options) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  int release[2] = {-1, -1};
  if (options.on_forked != nullptr && ::pipe2(release, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return err;
  }
  sigset_t all;
  sigset_t old_mask;
  sigfillset(&all);
  // No handler of ours may run in the child before its dispositions are reset.
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  rlimit files{};
  const int fd_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (1 << 20)
                           ? static_cast<int>(files.rlim_cur)
                           : (1 << 20);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int err = 0;
    if (options.new_process_group && ::setpgid(0, 0) != 0) err = errno;
    if (err == 0 && options.end_with_parent) {
      if (::prctl(PR_SET_PDEATHSIG, options.death_signal) != 0) err = errno;
      // The starter may have died before the signal was armed.
      if (err == 0 && ::getppid() != parent) ::_exit(127);
    }
    if (err == 0 && release[0] >= 0) {
      ::close(release[1]);
      char none;
      while (::read(release[0], &none, 1) < 0 && errno == EINTR) {
      }
      if (::getppid() != parent) ::_exit(127);
    }
    for (int target = 0; err == 0 && target < 3; ++target) {
      const int from = options.std_fds[target];
      if (from < 0) continue;
      const int rc = from == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(from, target);
      if (rc < 0) err = errno;
    }
    // Kernels before 5.11 know no CLOSE_RANGE_CLOEXEC: mark each descriptor instead.
    if (err == 0 && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < fd_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    for (const int fd : options.keep_fds) {
      if (err == 0 && ::fcntl(fd, F_SETFD, 0) != 0) err = errno;
    }
    if (err == 0 && options.folder != nullptr && ::chdir(options.folder) != 0) err = errno;
    if (err == 0) {
      RestoreStartSignals();
      ::execve(program, argv, envp);
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  const int fork_err = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(report[1]);
  if (release[0] >= 0) ::close(release[0]);
  if (fork_err != 0) {
    ::close(report[0]);
    if (release[1] >= 0) ::close(release[1]);
    return fork_err;
  }
  if (options.new_process_group) ::setpgid(pid, pid);
  if (options.on_forked != nullptr) {
    const int hook_err = options.on_forked(pid, options.on_forked_context);
    if (hook_err != 0) ::kill(pid, SIGKILL);
    ::close(release[1]);
    if (hook_err != 0) {
      ::close(report[0]);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return hook_err;
    }
  }
  int child_err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return child_err;
  }
  *pid_out = pid;
  return 0;
}

}  // namespace platform
