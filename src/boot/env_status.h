// The one "env_status" event of a run, sent from a thread of its own so that its probes (which
// may run outside programs) never hold up the installation.
//
// The thread is owned here: shut-down waits for it for a bounded time before the reporting
// transport stops, and the process joins it before main returns (its probes end within their
// own time limits), so it never outlives what it uses. Main thread only.
#pragma once

#include <chrono>
#include <string>

namespace mirolan {

inline constexpr std::chrono::milliseconds kEnvStatusStopWait{5000};

// Starts the thread that runs ReportEnvStatus(source). At most once per process. When no thread
// can be started the event is not sent (the log says why).
void StartEnvStatusReport(const std::string& source);
// Waits until the event was handed to the reporting client or `limit` passed.
void WaitEnvStatusReport(std::chrono::milliseconds limit);
// Joins the thread (if one was started).
void JoinEnvStatusReport();

}  // namespace mirolan
