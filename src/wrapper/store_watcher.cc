/*
 * Runs the watch on its own thread: Start launches it at most once, Stop sets stop_ under the
 * mutex and wakes every wait, and Wait reports false once stop_ is set, so the loop ends between
 * two looks.
 */
#include "src/wrapper/store_watcher.h"

#include <utility>

#include "common/utils/system.h"
#include "platform/base/thread_start.h"

namespace mirolan {

StoreWatcher::~StoreWatcher() { Stop(); }

bool StoreWatcher::Start(Hooks hooks, std::chrono::milliseconds interval, std::string* why) {
  // started_ stays true even when no thread starts, so a later Start returns false too.
  if (started_) return false;
  started_ = true;
  return platform::StartThread(
      thread_,
      [this, hooks = std::move(hooks), interval] { WaitStoreExit(hooks, interval); }, why);
}

void StoreWatcher::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool StoreWatcher::StoreRuns() { return utils::FindOwnProcessByName(L"MirolanStore.exe") != 0; }

void StoreWatcher::WaitStoreExit(const Hooks& hooks, std::chrono::milliseconds interval) {
  if (!Wait(interval)) return;
  for (;;) {
    if (hooks.cancelled && hooks.cancelled()) return;
    if (!Wait(interval)) return;
    // A missing store_running hook counts as a store that is gone.
    if (!hooks.store_running || !hooks.store_running()) break;
  }
  if (hooks.on_gone) hooks.on_gone();
}

bool StoreWatcher::Wait(std::chrono::milliseconds how_long) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, how_long, [this] { return stop_; });
}

}  // namespace mirolan
