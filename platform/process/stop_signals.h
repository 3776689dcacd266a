// The stop signals (SIGTERM, SIGINT, SIGHUP and SIGQUIT: a service manager, Ctrl+C, a logout,
// Ctrl+\), taken by a thread of their own: the work a stop starts never runs inside a signal
// handler, so it never waits for a blocking call of another thread to return first (sanitizer
// run times delay handlers until then) and may lock, log and wait like any other code.
//
// WatchStopSignals is called first thing in main, before any thread starts. It blocks every
// stop signal whose action is then the default in the calling thread, so that every thread
// started later has it blocked too, and starts the watcher, a thread that takes them with
// sigwait. A signal ignored at start (nohup) stays ignored; one whose action was set by someone
// else stays theirs. Programs started later get the signal state this process was started with,
// not the blocked stop signals (start_signals.h).
//
// Signals that come together are one stop: a logout sends SIGTERM and then SIGHUP, a closed
// terminal or a session manager may send several, a held Ctrl+C repeats. What a stop signal sent
// to this process does, in this order:
// 1. every listed stop group (stop_groups.h) is killed (SIGKILL), so a job and what it started
//    end before anything else happens;
// 2. a deliberate request to end at once ends this process at once by that signal, as its
//    default action has it: SIGQUIT, or SIGINT (a second Ctrl+C) that comes kDeliberateRepeat or
//    more after the stop was taken. The end-at-once note, when one is set, runs first;
// 3. the first stop signal is taken: StopSignalTaken gives it from now on, StopFlag is set,
//    WaitForStopSignal returns it, no program starts any more (StartGate), the signal is passed
//    on to the listed heirs (stop_heirs.h), and the stop handler, when one is set, runs once on
//    a thread of its own. The program ends in order (what it holds released, its log closed) and
//    then calls EndByStopSignal, which ends it by the signal taken;
// 4. any other stop signal joins the stop under way: it is passed on to the heirs and changes
//    nothing else.
// The deliberate request of 2. is passed on to the heirs too before the process ends.
//
// Threads: any thread may call these functions once WatchStopSignals returned. The watcher and
// the handler's thread belong to the process: they touch only state that is never destroyed
// and the handler's context, whose owner sets another handler (which waits for a running one)
// before it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace platform {

// How long after the stop was taken a repeated SIGINT counts as a deliberate request to end at
// once rather than as part of the same stop.
inline constexpr std::chrono::milliseconds kDeliberateRepeat{1000};

// Blocks the stop signals now at their default action and starts the watcher. Call it before
// any thread starts; later calls do nothing. When no watcher thread can be started, the signals
// keep their default action.
void WatchStopSignals();

// Called with the stop signal taken; runs on a thread of its own and may block.
using StopHandler = void (*)(int signal, void* context);

// Sets the handler that the taken stop signal starts (null for none). Returns once a handler
// already running has returned, so `context` of the previous handler is no longer used. A
// handler set after the signal was taken is not run: the caller asks StopSignalTaken.
void SetStopHandler(StopHandler handler, void* context);

// Runs on the watcher's thread right before a deliberate request ends the process at once
// (null for none). It must not block: it may write a line and give back what the process
// holds, nothing that waits for another thread.
using EndAtOnceNote = void (*)(int signal);
void SetEndAtOnceNote(EndAtOnceNote note);

// The stop signal taken, 0 while none was.
int StopSignalTaken();

// True once a stop signal was taken: for work that takes a stop flag (a transfer that ends soon
// after its flag is set). Never destroyed.
const std::atomic<bool>& StopFlag();

// Waits until a stop signal is taken, at most `timeout` (none: for ever). The signal, or 0
// when the time ran out.
int WaitForStopSignal(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Ends this process by the stop signal taken, at the signal's default action (a shell sees
// it killed by that signal). Returns at once when none was taken.
void EndByStopSignal();

// Held by whoever starts a program (platform::Process does), from its last look at the stop to
// the program's start: while one is held no stop is taken, so a program either started before
// the stop (and its group, when listed, is killed with the others; as an heir, it is passed the
// stop) or sees the stop and does not start. Nothing is started after a stop.
class StartGate {
 public:
  StartGate();
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // True when a stop was taken: the program must not start.
  bool stopped() const { return stopped_; }

 private:
  bool stopped_ = false;
};

}  // namespace platform
