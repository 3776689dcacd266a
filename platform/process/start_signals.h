// The signal state this process was started with, which the programs it starts get.
//
// The system passes a program's signal state on to what it starts: an ignored signal stays
// ignored (nohup's SIGHUP, a background job's SIGINT and SIGQUIT), a handled one starts at its
// default, and the signal mask is kept. This process changes its own state as it runs: the stop
// signals are blocked for their watcher (stop_signals.h), SIGPIPE is ignored so that a write to
// a pipe whose reader has gone fails instead of ending it, handlers catch crashes, and a library
// may ignore a signal for a while. None of that reaches a program it starts: every start of the
// process layer (process.h, fork_exec.h) gives the child the dispositions and the mask this
// process was started with, recorded once before any static initialiser of the program runs.
//
// Any thread; the recorded state never changes.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace platform {

// The signals ignored when this process started.
const sigset_t& SignalsIgnoredAtStart();

// The signal mask this process started with.
const sigset_t& SignalMaskAtStart();

// Sets a posix_spawn start to give the child the start state: every signal not ignored at start
// at its default, the mask at start. False when posix_spawn cannot give it: it can reset a
// signal to its default but not ignore it, so a signal ignored at start that this process no
// longer ignores needs a start by fork and exec (ForkExec), which sets it itself.
bool SetStartSignals(posix_spawnattr_t* attr);

// The child side of fork and exec: sets every signal ignored at start to be ignored, every other
// one (SIGKILL and SIGSTOP aside) to its default, and the mask at start. Async-signal-safe.
void RestoreStartSignals();

}  // namespace platform
