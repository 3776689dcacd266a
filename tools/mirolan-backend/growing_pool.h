// The back end's worker threads: a task queue for the HTTP server that starts a few threads at
// once and another one whenever a connection arrives with none idle, up to a maximum. A
// downloader opens a connection per slice at once and each is served on a thread of its own
// for as long as it is kept alive, so the maximum must outnumber a downloader's connections;
// starting them all up front would cost a start seconds on a busy machine for threads that
// most runs never use.
//
// Threads: enqueue may be called from any thread; shutdown runs the queued work, then joins.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace backend {

class GrowingPool : public httplib::TaskQueue {
 public:
  // Starts `initial` threads; throws std::system_error when one cannot start (the others are
  // joined first).
  GrowingPool(size_t initial, size_t maximum);
  ~GrowingPool() override;

  // Queues `fn`, and starts a thread for it when every thread is busy and the maximum is not
  // reached. A thread that cannot start then leaves `fn` to the next thread that is free.
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  size_t threads() const;

 private:
  void StartThread();  // lock held
  void Work();

  const size_t maximum_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool shut_down_ = false;
};

}  // namespace backend
