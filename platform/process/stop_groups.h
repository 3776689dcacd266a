// Process groups of children that end when this process is stopped.
//
// A child that leads a process group of its own is out of reach of a stop aimed at this process
// or its group (`kill PID`, Ctrl+C in a terminal). While a child's group is listed here, SIGTERM,
// SIGINT, SIGHUP or SIGQUIT sent to this process first kills that whole group (SIGKILL: the child
// and whatever it started that stayed in its group; a daemon that made a group or session of its
// own is not reached), then stops this process with the signal's default action, as if no
// handler were set.
//
// The handlers are set by the first AddStopGroup, and only for signals whose action is then the
// default: an ignored signal stays ignored (nohup), a handler someone else set stays theirs (that
// signal then leaves the groups alone). A SIGKILL of this process, or a crash, runs nothing
// here: the groups are not reached.
//
// Any thread may add and remove groups; the handlers only read the list.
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

}  // namespace platform
