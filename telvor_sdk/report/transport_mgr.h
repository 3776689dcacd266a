// The reporting transport: the upload queue and its thread.
//
// STAND-IN until the reporting SDK lands: there is no queue, so Stop returns at once.
// Main thread only (start-up and shut-down).
#pragma once

class TransportMgr {
 public:
  static TransportMgr& GetInstance();

  // Lets the queue drain for at most the stop time-out, then keeps what is left for the next
  // process.
  void Stop();

 private:
  TransportMgr() = default;
};
