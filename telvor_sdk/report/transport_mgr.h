// The reporting transport: the upload queue and its thread.
//
// STAND-IN until the transport lands: requests are not sent. Each request handed in is given to
// the observer a test set, and appended as one JSON line {"event": code, "params": {...}} to
//   <machine root>/report-standin/events.jsonl
// (one write per line, so events of several threads and processes never mix), which process
// tests read. Start and Stop return at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "telvor_sdk/report/telvor_request.h"

class TransportMgr {
 public:
  using Observer = std::function<void(const TelvorRequest&)>;

  static TransportMgr& GetInstance();

  // Prepares the storage and starts the transport thread.
  void Start();
  // Appends one packed request to the incoming list; any thread.
  void AddRequest(std::shared_ptr<TelvorRequest> request);
  // Lets the queue drain for at most the stop time-out, then keeps what is left for the next
  // process.
  void Stop();

  // Test seam: sees every request handed in (none: only the file).
  void SetObserver(Observer observer);

 private:
  TransportMgr() = default;

  std::mutex mutex_;
  Observer observer_;  // guarded by mutex_
};
