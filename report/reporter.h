// The installer's entry points into usage reporting: start-up of the reporter and the sending
// of one usage event, over the reporting SDK's client (telvor_sdk/report/telvor_client.h).
//
// STAND-IN until the reporting SDK lands: start-up does nothing and each event goes straight to
// the client's stand-in, which records it for tests. Nothing fails towards the caller.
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
