// Process groups of children that end when this process is stopped.
//
// A child that leads a process group of its own is out of reach of a stop aimed at this process
// or its group (`kill PID`, Ctrl+C in a terminal). While a child's group is listed here, a stop
// signal taken by the watcher of stop_signals.h first kills that whole group (SIGKILL: the child
// and whatever it started that stayed in its group; a daemon that made a group or session of its
// own is not reached). A program that lists groups starts that watcher first thing in main; a
// SIGKILL of this process, or a crash, runs nothing here: the groups are not reached.
//
// Any thread may add and remove groups; the list is lock-free.
#pragma once

#include <sys/types.h>

namespace platform {

// How many groups can be listed at once.
inline constexpr int kMaxStopGroups = 64;

// Lists the group led by `group` (a child's pid). 0, or ENOMEM when the list is full (EINVAL
// for an id that is not positive).
int AddStopGroup(pid_t group);

// Takes a listed group off the list; call it before reaping the group's leader, so that a stop
// never signals a group id the system has handed out again. Unlisted ids are ignored.
void RemoveStopGroup(pid_t group);

// Sends SIGKILL to every listed group (the stop-signal watcher does, before anything else).
void KillStopGroups();

}  // namespace platform
