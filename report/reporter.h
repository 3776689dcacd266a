// The installer's entry points into usage reporting: start-up of the reporter and the sending
// of one usage event, over the reporting SDK's client (telvor_sdk/report/telvor_client.h).
//
// StartReporter builds the SDK settings (reporter_setup.h), the common and the volatile
// parameters, starts the SDK and, once per process, a start-up thread that
// after 500 ms fetches the device id (device_id.h) and refreshes the virtualisation and OpenGL
// caches. When that thread cannot be started (a process limit), the log says so and the work
// waits for a later run.
//
// Report never fails towards its caller. Until the first event has reached the client, each
// event is handed over on a thread of its own, so the earliest callers (start-up on the main
// thread) never wait for the client's first, slow build; afterwards events are built on the
// caller's thread. Before StartReporter there is no reporter to defer to, and events are built
// on the caller's thread, as is an early event whose thread cannot be started. Shut-down waits
// for those threads, bounded (WaitEarlyReports).
//
// Threads: StartReporter once on the main thread at start-up; Report from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace report {

using Params = std::map<std::string, std::string>;

// The primary screen as the UI kit's display gives it.
struct ScreenFacts {
  int width = 0;  // pixels
  int height = 0;
  double dpi_x = 0;  // logical pixels per inch
  double dpi_y = 0;
};

// What the reporter needs from layers above it, handed in by start-up.
struct ReporterHost {
  // The screen; none without a display ("dpi" 0.00, "resolution" 0x0).
  std::function<std::optional<ScreenFacts>()> screen;
  // Records the machine id once the common parameters hold it.
  std::function<void(const std::string& machine_id)> save_svid;
};

// Starts the reporting transport and its one-time start-up work.
void StartReporter(ReporterHost host = {});

// Sends one event with its parameters (UTF-8 texts).
void Report(const std::string& event, Params params);

// Shut-down: the start-up thread skips its work when it has not begun it yet; waits at most
// `limit` for it and for the events still on their own threads. True when none is left.
bool WaitEarlyReports(std::chrono::milliseconds limit);

// Whether such a thread still runs (it outlived that wait, in a probe that cannot be stopped).
bool EarlyReportsRunning();

inline constexpr std::chrono::milliseconds kEarlyReportStopWait{1000};

}  // namespace report
