// Starting a program by fork and exec by hand, for what posix_spawn cannot do: arm the
// parent-death signal, list the child before it runs its program, keep a descriptor open, or
// ignore a signal that this process no longer ignores.
//
// With `end_with_parent`, the child gets SIGKILL (or the `death_signal` asked for) when the
// starting thread ends (the whole process included, however it ends); the signal is armed before
// exec, so a child whose starter is already gone never runs. It is kept across the child's own
// exec; the child's children are not covered, and a child that changes its user loses it.
// Descriptors 0, 1 and 2 are this process's unless replaced; every other descriptor is closed on
// exec except the ones named in `keep_fds`.
// Signal dispositions and the mask are the ones this process was started with
// (start_signals.h). Only async-signal-safe calls run between fork and exec, so this is safe
// from any thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <span>

namespace platform {

struct ForkExecOptions {
  // The child is killed when the starting thread ends (see above).
  bool end_with_parent = false;
  // Descriptors that become the child's 0, 1 and 2; -1 keeps this process's.
  int std_fds[3] = {-1, -1, -1};
  // Descriptors beyond 2 that stay open across exec (their close-on-exec flag is cleared in the
  // child only). The caller keeps them open until the call returns.
  std::span<const int> keep_fds;
  // The child's current folder; null keeps this process's.
  const char* folder = nullptr;
  // The child leads a process group of its own, so a signal to the group also reaches what it
  // starts. Set in both processes, so a group signal sent right after the start reaches it.
  bool new_process_group = false;
  // With `end_with_parent`, the signal the child gets when the starting thread ends: SIGKILL, or
  // one the program ends on by tidying first (SIGTERM for a server that removes its socket files).
  int death_signal = SIGKILL;
  // Called in this process once the child exists (and leads its group, when asked) and before
  // it may exec, so that what the call records about the child (a group to signal later) holds
  // before the program's first instruction. A result other than 0 (an errno) kills and reaps
  // the child, and the start fails with it. Runs on the calling thread; must not throw.
  int (*on_forked)(pid_t pid, void* context) = nullptr;
  void* on_forked_context = nullptr;
};

// Starts `program` (a path, never looked up) with `argv` and `envp`. Returns 0 with the child's
// pid in *pid, or the errno of the failed step (fork, `on_forked`, or in the child: the group,
// the signal, a descriptor, the folder, exec); a child that failed has been reaped and *pid is
// untouched.
int ForkExec(pid_t* pid, const char* program, char* const argv[], char* const envp[],
             const ForkExecOptions& options);

}  // namespace platform
