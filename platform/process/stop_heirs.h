// Children that carry this process's work on after it ends (a newer installer a run hands over
// to), to which a stop is passed on.
//
// A stop signal sent to this process alone (`kill PID`, a service manager that signals the
// process it started) would not reach such a child, and the work would go on as though nobody
// had asked it to stop. While a child is listed here, the watcher of stop_signals.h sends it
// every stop signal this process receives (SIGTERM, SIGINT, SIGHUP, SIGQUIT), once this
// process has taken it: the child ends as that signal asks, in order when it takes its stop
// signals as this process does. A program that lists heirs starts that watcher first thing in
// main.
//
// Any thread may add, remove and pass on.
#pragma once

#include <sys/types.h>

namespace platform {

// Lists `pid` (a child not yet reaped). Ids that are not positive are ignored.
void AddStopHeir(pid_t pid);

// Takes `pid` off the list; call it before reaping the child, so that a stop never signals an
// id the system has handed out again. Unlisted ids are ignored.
void RemoveStopHeir(pid_t pid);

// Sends `signal` to every listed child (the watcher does).
void PassStopToHeirs(int signal);

}  // namespace platform
