#include "common/ipc/worker_threads.h"

#include <utility>

namespace ipc {

WorkerThreads::~WorkerThreads() { JoinAll(); }

void WorkerThreads::Start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  JoinFinished();
  Worker& slot = workers_.emplace_back();
  try {
    slot.thread = std::thread([&slot, work = std::move(work)] {
      work();
      slot.finished.store(true);
    });
  } catch (...) {
    workers_.pop_back();
    throw;
  }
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
