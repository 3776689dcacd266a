// The reporting SDK's client: turns one usage event into a request for the transport.
//
// STAND-IN until the reporting SDK lands. Same entry; behind it, each event is appended as one
// JSON line {"event": code, "params": {...}} to
//   <machine root>/report-standin/events.jsonl
// (one write per line, so events of several threads and processes never mix), which tests read.
// Nothing is sent anywhere; nothing fails towards the caller.
//
// Threads: any thread may call Report.
#pragma once

#include <map>
#include <string>

class TelvorClient {
 public:
  TelvorClient() = delete;

  // Hands one event with its parameters (UTF-8 texts) to the transport.
  static void Report(const std::string& event, std::map<std::string, std::string> params);
};
