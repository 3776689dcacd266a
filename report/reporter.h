// The reporting client's entry points used by the installer: start-up of the reporter and the
// sending of one usage event.
//
// STAND-IN until the reporting subsystem lands. Same interface; behind it, each event is
// appended as one JSON line {"event": code, "params": {...}} to
//   <machine root>/report-standin/events.jsonl
// (one write per line, so events of several threads and processes never mix), which tests read.
// Nothing is sent anywhere; nothing fails towards the caller.
//
// Threads: any thread may call Report; StartReporter runs once on the main thread at start-up.
#pragma once

#include <map>
#include <string>

namespace report {

using Params = std::map<std::string, std::string>;

// Starts the reporting transport and its one-time start-up work.
void StartReporter();

// Sends one event with its parameters (UTF-8 texts).
void Report(const std::string& event, Params params);

}  // namespace report
