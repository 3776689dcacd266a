/*
 * Runs posted tasks on a set of threads that share one queue: Post appends and wakes one worker,
 * and each worker pops and runs tasks until the stop flag is raised. Start and Stop, taken one at
 * a time under pool_mutex_, clear or raise that flag and start or join the threads.
 */
#include "telvor_sdk/report/worker_pool.h"

#include <utility>

#include "platform/base/thread_start.h"

size_t WorkerPool::DefaultWorkerCount() {
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when it is unknown, so 0, 1 or 2 give 2, and 8 gives 8.
  return count < 3 ? 2 : count;
}

WorkerPool::WorkerPool(size_t worker_count)
    : worker_count_(worker_count == 0 ? DefaultWorkerCount() : worker_count) {}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Start(std::string* why) {
  Stop();
  std::lock_guard pool_lock(pool_mutex_);
  // A Start on another thread may have run between that Stop and this lock; its workers are kept.
  if (running_) return !workers_.empty();
  running_ = true;
  {
    std::lock_guard queue_lock(queue_mutex_);
    stop_ = false;
  }
  workers_.reserve(worker_count_);
  for (size_t i = 0; i < worker_count_; ++i) {
    std::thread worker;
    // The first refusal ends the loop; threads already started stay and run.
    if (!platform::StartThread(worker, [this] { WorkerMain(); }, why)) break;
    workers_.push_back(std::move(worker));
  }
  started_.store(workers_.size());
  return !workers_.empty();
}

void WorkerPool::Stop() {
  std::lock_guard pool_lock(pool_mutex_);
  if (!running_) return;
  running_ = false;
  {
    std::lock_guard queue_lock(queue_mutex_);
    stop_ = true;
    queue_.clear();  // dropped, never run
  }
  queue_cv_.notify_all();
  // The join happens outside queue_mutex_ so each waking worker can take the lock and see stop_.
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  started_.store(0);
}

void WorkerPool::Post(Task task) {
  {
    std::lock_guard queue_lock(queue_mutex_);
    if (stop_) return;
    queue_.push_back(std::move(task));
  }
  queue_cv_.notify_one();
}

void WorkerPool::WorkerMain() {
  Task task;
  while (PopTask(task)) {
    task();
    task = nullptr;  // the request it holds is released before the next wait
  }
}

bool WorkerPool::PopTask(Task& task) {
  std::unique_lock queue_lock(queue_mutex_);
  queue_cv_.wait(queue_lock, [this] { return stop_ || !queue_.empty(); });
  if (stop_) return false;
  task = std::move(queue_.front());
  queue_.pop_front();
  return true;
}
