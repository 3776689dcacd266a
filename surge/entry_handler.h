// One download run: the file-information request, the plan or resume data, and the transfer
// loop that drives every slice through one libcurl multi handle on the run task.
//
// Threads: start() launches the run task, which alone touches the multi handle, the slices and
// the easy handles. requestStop(), pause(), resume() and the status reads may come from any
// thread: they only change atomics and events and wake the run task (curl_multi_wakeup, or the
// abort of the file-information transfer from its own progress callback), never touching a
// handle the task is using. The destructor waits for the task; it must not run on the task.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "surge/curl_util.h"
#include "surge/file_info.h"
#include "surge/options.h"
#include "surge/run_state.h"
#include "surge/slice_manager.h"
#include "surge/ticker.h"

namespace surge {

class EntryHandler {
 public:
  // `options` is this run's own copy of the settings.
  explicit EntryHandler(std::shared_ptr<Options> options);
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;
  virtual ~EntryHandler();

  // Launches the run task; false when no task could be started (nothing else happened but the
  // verbose text "Download task not started: <the system's reason>.").
  bool start();
  std::shared_future<Result> future() const { return future_; }

  // Stop: marks the run stopped and wakes it; the caller waits on future() if it wants.
  void requestStop();
  // Only while downloading with a plan; does nothing otherwise.
  void pause();
  void resume();

  RunState runState() const { return run_state_.load(); }
  // Total size (-1 unknown, 0 before the file information), bytes held so far and bytes at
  // the start of the data file that are there for good (SliceManager::getSettledSize).
  void progress(int64_t& total, int64_t& downloaded, int64_t& settled);
  bool isRunTask() const { return std::this_thread::get_id() == task_thread_.load(); }

 private:
  class WakeableMulti;
  // What each slice gets of the run's write cache and speed cap (-1: no cap).
  struct SliceShare {
    int64_t cache = 0;
    int64_t speed = -1;
  };

  Result run();

  // The download loop, one function per step group, in order.
  Result downloadLoop();
  void logRunSettings();
  Result fetchFileInfoWithRetries(FileInfo& info);
  Result loadOrPlanSlices(const FileInfo& info, std::shared_ptr<SliceManager>& manager);
  // A code when the data file already held everything and the run ends here.
  std::optional<Result> finishIfAllDownloaded(SliceManager& manager, const FileInfo& info);
  Result transferSlices(const std::shared_ptr<SliceManager>& manager);
  void dropUnresumableLeftovers(SliceManager& manager, Result code);
  SliceShare sharePerSlice(SliceManager& manager);
  Result startFirstSlices(SliceManager& manager, CURLM* multi, const SliceShare& share);
  void startTickers(const std::shared_ptr<SliceManager>& manager);
  // Performs once and returns the wait time of every wait on the sockets.
  int beginTransfers(CURLM* multi, int& running);
  void runPasses(SliceManager& manager, CURLM* multi, int wait_ms, int& running);
  Result finishTransfers(SliceManager& manager, CURLM* multi);

  // The steps of one pass.
  // While paused: false to begin the next pass, true when a stop event ended the wait.
  bool waitWhilePaused();
  void flushEveryTenSeconds(SliceManager& manager, std::chrono::steady_clock::time_point& last);
  bool waitOnSockets(CURLM* multi, int wait_ms, int running);
  void startNextSlice(SliceManager& manager, CURLM* multi, int& running);
  std::shared_ptr<Slice> pickNextSlice(SliceManager& manager);
  // Whether the loop may end: nothing runs and no slice is still to be started or decided.
  bool transfersEnded(SliceManager& manager, CURLM* multi, int running);

  // One file-information request on the kept easy handle.
  bool fetchFileInfo(FileInfo& info);
  CURLcode performFileInfoRequest(CURL* curl);
  void checkFinishedSlices(CURLM* multi);
  // Whether a slice is still to be started or decided.
  bool hasWorkLeft(SliceManager& manager) const;
  void setSliceManager(std::shared_ptr<SliceManager> manager);
  bool stopSeen() const;
  void wakeup();

  static size_t __WriteHeaderCallback(char* ptr, size_t size, size_t nmemb, void* userdata);
  static size_t __WriteBodyCallback(char* ptr, size_t size, size_t nmemb, void* userdata);
  static int __FileInfoProgressCallback(void* clientp, curl_off_t, curl_off_t, curl_off_t,
                                        curl_off_t);

  std::shared_future<Result> future_;
  std::shared_ptr<Options> options_;
  std::mutex manager_mutex_;
  std::shared_ptr<SliceManager> slice_manager_;  // guarded by manager_mutex_ (set on the task)
  std::shared_ptr<ProgressHandler> progress_handler_;
  std::shared_ptr<SpeedHandler> speed_handler_;
  std::mutex multi_mutex_;
  // The multi handle the task is waiting on, for wakeups; owned by a WakeableMulti of the task.
  CURLM* multi_ = nullptr;     // guarded by multi_mutex_
  ScopedCurl file_info_curl_;  // the task's only
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> paused_{false};
  std::atomic<RunState> run_state_{RunState::STOPPED};
  std::atomic<std::thread::id> task_thread_{};
};

}  // namespace surge
