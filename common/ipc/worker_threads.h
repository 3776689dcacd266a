// The threads that run handled messages and answered queries: each piece of work gets a thread
// of its own, and the set owns every thread it started until it has joined it.
//
// Threads: Start is called with the owner's table lock held (so that registration and dispatch
// never overlap); JoinAll from any thread but a worker's own.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace ipc {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();  // JoinAll
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `work` on a new thread; first joins the threads whose work has ended. False when no
  // thread could be started (a process limit): `work` is dropped, not run, and the set stays as
  // it was.
  bool Start(std::function<void()> work);
  // Waits until every thread started so far has ended, for as long as their work takes.
  void JoinAll();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> finished{false};  // the thread's last step
  };

  // Joins the threads whose work has returned; mutex_ held.
  void JoinFinished();

  std::mutex mutex_;
  // Guarded by mutex_; a node stays in place until its thread is joined (the thread marks it).
  std::list<Worker> workers_;
};

}  // namespace ipc
