/*
 * Probes for room by starting up to count threads that each block on one condition variable, so
 * all of them are alive together. It then releases them and joins them.
 */
#include "platform/base/thread_start.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {

bool ThreadRoom(int count) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;     // guarded by mutex
  bool done = false;   // guarded by mutex
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count > 0 ? count : 0));
  bool room = true;
  for (int i = 0; i < count && room; ++i) {
    std::thread thread;
    room = StartThread(thread, [&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return done; });
    });
    if (room) threads.push_back(std::move(thread));
  }
  {
    std::unique_lock lock(mutex);
    // Each holds its place until all were asked for.
    changed.wait(lock, [&] { return started == static_cast<int>(threads.size()); });
    done = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads) thread.join();
  return room;
}

}  // namespace platform
