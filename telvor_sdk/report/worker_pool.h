// The transport's worker threads: tasks run first in, first out, one at a time per worker.
//
// Stop ends the workers after the task each is running; tasks still queued are dropped, never
// run. Start after Stop starts a fresh set. Start starts as many of the workers as the system
// lets it (a process limit may refuse some, or all): the pool works with those, and
// worker_count says how many run.
//
// Threads: Post from any thread; Start and Stop from any thread but a worker (joining oneself
// is a programming error).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // The number of logical processors, or 2 when the system reports fewer than 3.
  static size_t DefaultWorkerCount();

  explicit WorkerPool(size_t worker_count = DefaultWorkerCount());
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The workers started by the last Start (0 before it and after Stop). Any thread.
  size_t worker_count() const { return started_.load(); }

  // True when at least one worker started; the reason the last one could not start goes to
  // `why` (when given and one could not).
  bool Start(std::string* why = nullptr);
  void Stop();
  // Queues a task and wakes one worker.
  void Post(Task task);

 private:
  void WorkerMain();
  // The next task; none once the stop flag is set, even with tasks queued.
  bool PopTask(Task& task);

  const size_t worker_count_;  // the workers Start asks for
  std::atomic<size_t> started_{0};  // written under pool_mutex_
  std::mutex pool_mutex_;  // guards starting and stopping
  std::vector<std::thread> workers_;  // guarded by pool_mutex_
  bool running_ = false;              // guarded by pool_mutex_
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<Task> queue_;  // guarded by queue_mutex_
  bool stop_ = false;       // guarded by queue_mutex_
};
