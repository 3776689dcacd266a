// The stop signals (SIGTERM, SIGINT, SIGHUP and SIGQUIT: a service manager, Ctrl+C, a logout,
// Ctrl+\), taken by a thread of their own: the work a stop starts never runs inside a signal
// handler, so it never waits for a blocking call of another thread to return first (sanitizer
// run times delay handlers until then) and may lock, log and wait like any other code.
//
// WatchStopSignals is called first thing in main, before any thread starts. It blocks every
// stop signal whose action is then the default in the calling thread, so that every thread
// started later has it blocked too, and starts the watcher, a thread that takes them with
// sigwait. A signal ignored at start (nohup) stays ignored; one whose action was set by someone
// else stays theirs. Programs started later get every signal unblocked and at its default
// (process.h, fork_exec.h).
//
// What a stop signal sent to this process does, in this order:
// 1. every listed stop group (stop_groups.h) is killed (SIGKILL), so a job and what it started
//    end before anything else happens;
// 2. SIGQUIT, or any stop signal once one was taken: this process ends at once by that signal,
//    as its default action has it;
// 3. otherwise the signal is taken: StopSignalTaken gives it from now on, WaitForStopSignal
//    returns it, and the stop handler, when one is set, runs once on a thread of its own. The
//    program ends in order (what it holds released, its log closed) and then calls
//    EndByStopSignal, which ends it by the signal taken.
//
// Threads: any thread may call these functions once WatchStopSignals returned. The watcher and
// the handler's thread belong to the process: they touch only state that is never destroyed
// and the handler's context, whose owner sets another handler (which waits for a running one)
// before it goes.
#pragma once

#include <chrono>
#include <optional>

namespace platform {

// Blocks the stop signals now at their default action and starts the watcher. Call it before
// any thread starts; later calls do nothing.
void WatchStopSignals();

// Called with the stop signal taken; runs on a thread of its own and may block.
using StopHandler = void (*)(int signal, void* context);

// Sets the handler that the taken stop signal starts (null for none). Returns once a handler
// already running has returned, so `context` of the previous handler is no longer used. A
// handler set after the signal was taken is not run: the caller asks StopSignalTaken.
void SetStopHandler(StopHandler handler, void* context);

// The stop signal taken, 0 while none was.
int StopSignalTaken();

// Waits until a stop signal is taken, at most `timeout` (none: for ever). The signal, or 0
// when the time ran out.
int WaitForStopSignal(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Ends this process by the stop signal taken, at the signal's default action (a shell sees
// it killed by that signal). Returns at once when none was taken.
void EndByStopSignal();

}  // namespace platform
