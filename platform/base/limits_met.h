// The process's resource limits, named when a call meets one. As on Windows, a write past the
// file size limit (ulimit -f) fails (EFBIG) instead of ending the process, once
// FailWritesPastTheSizeLimit has turned SIGXFSZ's default action off; a descriptor past the
// open-files limit (ulimit -n) or the system's table fails with EMFILE or ENFILE. The places
// that meet such an error note it (Win32ErrorFromErrno does so for every error it converts), so
// that a failed run names the limit (LimitMetWords) rather than reading as whichever step met it
// first: an unreachable server, a failed download or extraction.
//
// Threads: FailWritesPastTheSizeLimit before any thread starts; the rest any thread.
#pragma once

#include <string>

namespace platform {

// SIGXFSZ ignored: a write past the file size limit fails with EFBIG. The programs this process
// starts get SIGXFSZ as it was when the process started (platform/process/start_signals.h).
void FailWritesPastTheSizeLimit();

// Notes `error` when it is EMFILE, ENFILE or EFBIG (the first one noted stays); true when it is
// one of them.
bool NoteLimitMet(int error);

// The first limit noted, in words: "too many open files: this process may hold 24 (ulimit -n)",
// "too many open files: the system's table of open files is full", "a file reached the file
// size limit of 1048576 bytes (ulimit -f)"; empty when none was met.
std::string LimitMetWords();

}  // namespace platform
