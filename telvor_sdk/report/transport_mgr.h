// The reporting transport: takes packed requests from the reporting client, keeps each in the
// request queue until the service has taken it, and uploads them on a pool of workers.
//
// The transport thread stores new requests (running), hands them to the workers, and on each
// result deletes the row (delivered), sends again at once (fewer than kAttemptsInARow attempts)
// or parks the row for a later load with its back-off. Due rows are loaded at most every
// kLoadInterval, at most RequestStorage::kLoadLimit at a time, and only while a worker is free.
//
// Stop never makes the installer wait beyond the stop time-out (plus the join of a transport
// pass and of exchanges already in flight, which use the short time-outs once stopping):
// requests not yet taken in are saved for the next process; those taken in are stored already.
//
// Threads: AddRequest and MakeRequest from any thread; Start and Stop from the installer's
// start-up and shut-down (never from the transport thread or a worker). Everything else runs on
// the transport thread; workers post their outcomes to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "telvor_sdk/report/telvor_request.h"
#include "telvor_sdk/report/transport_settings.h"
#include "telvor_sdk/report/worker_pool.h"

class RequestStorage;

class TransportMgr {
 public:
  static constexpr std::chrono::milliseconds kLoopPause{300};
  static constexpr std::chrono::seconds kLoadInterval{5};
  static constexpr uint32_t kAttemptsInARow = 3;
  // The longest Start waits for the transport thread to prepare the queue.
  static constexpr std::chrono::seconds kReadyWait{30};

  // The process's transport, made on first use; stopped when the process exits (before the
  // libraries it uses clean up), if the installer has not stopped it.
  static TransportMgr& GetInstance();

  // A transport of its own (tests, tools); `worker_count` 0 takes the pool's default.
  explicit TransportMgr(size_t worker_count = 0);
  ~TransportMgr();
  TransportMgr(const TransportMgr&) = delete;
  TransportMgr& operator=(const TransportMgr&) = delete;

  // Starts the transport thread and the workers with `settings`; returns once the queue is
  // prepared (at most kReadyWait: a queue that takes longer is prepared on the transport
  // thread, and requests handed over meanwhile wait there). Does nothing when already running.
  // Threads the system refuses (a process limit) are done without, as the SDK log says: with
  // fewer workers the uploads wait longer; with none, requests are stored and the next process
  // sends them; with no transport thread, nothing is sent and Stop stores what was handed over.
  void Start(TransportSettings settings);
  // Lets the queue drain for at most the stop time-out, then ends the transport thread and the
  // workers; what is left is kept for the next process. A second call does nothing; a call
  // without a Start only marks the transport stopped.
  void Stop();

  // A packed request for `event_code` (event time 0: the caller sets it). Any thread.
  std::shared_ptr<TelvorRequest> MakeRequest(std::string event_code, TelvorRequest::Params params);
  // Hands a packed request over; the transport thread takes it in on its next pass. Any thread.
  void AddRequest(std::shared_ptr<TelvorRequest> request);

  // Test seam: sees every request handed to AddRequest, on the caller's thread, before it is
  // queued (none: nobody sees them). Any thread.
  using Observer = std::function<void(const TelvorRequest&)>;
  void SetObserver(Observer observer);

  // Used by requests and workers.
  void RunRequest(const std::shared_ptr<TelvorRequest>& request);
  void RequestSucceed(const std::shared_ptr<TelvorRequest>& request);
  void RequestFailed(const std::shared_ptr<TelvorRequest>& request);
  void LogRequest(std::string_view tag, const TelvorRequest& request) const;
  bool running() const { return *running_; }

 private:
  void TransportLoop();
  void InitDB();
  void RunCallbacks();
  void StoreNewRequests();
  void LoadPendingRequests();
  void Dispatch();
  void SaveIncoming();
  void HandleSucceededRequest(const std::shared_ptr<TelvorRequest>& request);
  void HandleFailedRequest(const std::shared_ptr<TelvorRequest>& request);
  void RemoveRunningRequest(const TelvorRequest& request);
  void PostCallback(std::function<void()> callback);
  bool CallbacksWaiting();
  std::shared_ptr<const RequestContext> Context();
  void SetDrained();
  // A level-3 record of the SDK log, naming the statement that made it (the caller's by default).
  void Log(std::string_view function, std::string_view text,
           const std::source_location& where = std::source_location::current()) const;

  TransportSettings settings_;                   // set by Start before the threads
  std::shared_ptr<std::atomic<bool>> running_;  // read by the uploaders for their time-outs
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;  // Start and Stop only
  bool started_ = false;  // Start and Stop only
  bool stop_at_exit_ = false;  // the process's transport

  std::mutex context_mutex_;
  std::shared_ptr<const RequestContext> context_;  // guarded by context_mutex_

  std::mutex drain_mutex_;
  std::condition_variable drain_cv_;
  bool drained_ = false;  // guarded by drain_mutex_
  std::condition_variable ready_cv_;
  bool thread_ready_ = false;  // guarded by drain_mutex_: the queue is prepared
  // Wakes the loop's pause early when stopping, and its drain on each worker's outcome.
  std::condition_variable pause_cv_;

  std::mutex callback_mutex_;
  std::vector<std::function<void()>> callbacks_;  // guarded by callback_mutex_
  std::mutex incoming_mutex_;
  TelvorRequestList incoming_;  // guarded by incoming_mutex_
  std::mutex observer_mutex_;
  Observer observer_;  // guarded by observer_mutex_

  // The transport thread's own.
  TelvorRequestList waiting_;
  TelvorRequestList running_list_;
  std::unique_ptr<RequestStorage> storage_;
  std::optional<std::chrono::steady_clock::time_point> last_load_;

  WorkerPool pool_;
  std::thread thread_;
};
