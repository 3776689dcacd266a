// One usage event on its way to the reporting service: its event code and parameters, the packed
// frame that goes on the wire, and what the request queue keeps about it.
//
// Owned through shared pointers (the transport's lists, a worker's task and the completion
// callbacks each hold one). One thread at a time touches a request: the transport thread, or the
// worker running an attempt; the hand-overs between them order the accesses.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

class TelvorRequest : public std::enable_shared_from_this<TelvorRequest> {
 public:
  using Params = std::map<std::string, std::string>;  // ordered bytewise by key

  TelvorRequest(std::string event_code, Params params);

  int64_t row_id_ = 0;         // its row in the request queue; 0 while it has none
  int64_t event_time_ = 0;     // milliseconds since 1970-01-01 UTC
  uint32_t report_count_ = 0;  // upload attempts started
  int32_t priority_ = 0;       // higher is loaded from the queue first
  std::string event_code_;
  std::string packed_;  // the frame sent to the service; empty when it cannot be sent
  Params params_;
};

// The transport's request lists: shared requests in the order they came.
using TelvorRequestList = std::list<std::shared_ptr<TelvorRequest>>;
