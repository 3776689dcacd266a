// The store watcher: after the hand-over of an app to the store, it notices when the store's
// process is gone, so the installer window does not wait for a store that ended without a final
// report.
//
// The thread (WaitStoreExit) waits one interval, then, until the run is cancelled: waits another
// interval and asks whether the store runs; once it does not, it calls `on_gone` once and ends.
// The waits end at once on Stop, so the window never waits out an interval as it closes.
//
// Ownership: the owner starts the thread with Start and ends it with Stop or the destructor,
// which join it. `on_gone` runs on the watcher's thread and must only hand its work on (the
// window posts it to the main thread); `cancelled` and `store_running` too are called there.
// Everything they touch must outlive the watcher.
//
// Threads: Start, Stop and the destructor belong to the owner's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mirolan {

// How long the watcher waits between two looks at the process list.
inline constexpr std::chrono::milliseconds kStoreWatchInterval{5000};

class StoreWatcher {
 public:
  struct Hooks {
    std::function<bool()> cancelled;      // true ends the watch without on_gone
    std::function<bool()> store_running;  // whether our "MirolanStore.exe" runs
    std::function<void()> on_gone;
  };

  StoreWatcher() = default;
  ~StoreWatcher();  // Stop
  StoreWatcher(const StoreWatcher&) = delete;
  StoreWatcher& operator=(const StoreWatcher&) = delete;

  // Starts the watch; false (nothing started) when one was started before, or when no thread
  // could be started (a process limit; `why` then gets the system's reason).
  bool Start(Hooks hooks, std::chrono::milliseconds interval = kStoreWatchInterval,
             std::string* why = nullptr);
  // Ends the watch now and joins the thread. Idempotent.
  void Stop();
  bool started() const { return started_; }

  // Whether this installation's "MirolanStore.exe" runs (letter case ignored): its program
  // lies below this machine root and it runs as this user (utils::FindOwnProcessByName).
  static bool StoreRuns();

 private:
  void WaitStoreExit(const Hooks& hooks, std::chrono::milliseconds interval);
  // False when Stop came first.
  bool Wait(std::chrono::milliseconds how_long);

  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace mirolan
