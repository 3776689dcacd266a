/*
 * Starts one thread per piece of work and keeps it in a list node until joined; Start reaps
 * finished workers first, JoinAll takes the whole list under the lock and joins outside it.
 */
#include "common/ipc/worker_threads.h"

#include <utility>

#include "platform/base/thread_start.h"

namespace ipc {

WorkerThreads::~WorkerThreads() { JoinAll(); }

bool WorkerThreads::Start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  JoinFinished();
  Worker& slot = workers_.emplace_back();
  // A std::list node never moves, so the thread can hold a reference to it and mark it finished as
  // its very last step.
  const bool started = platform::StartThread(slot.thread, [&slot, work = std::move(work)] {
    work();
    slot.finished.store(true);
  });
  if (!started) workers_.pop_back();
  return started;
}

void WorkerThreads::JoinAll() {
  std::list<Worker> started;
  {
    std::lock_guard lock(mutex_);
    started.splice(started.end(), workers_);
  }
  // Outside the lock: a worker may start more work meanwhile.
  for (Worker& worker : started) worker.thread.join();
}

void WorkerThreads::JoinFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished.load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ipc
