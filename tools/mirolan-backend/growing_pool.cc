#include "tools/mirolan-backend/growing_pool.h"

#include <system_error>
#include <utility>

namespace backend {

GrowingPool::GrowingPool(size_t initial, size_t maximum) : maximum_(maximum) {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    while (threads_.size() < initial) StartThread();
  } catch (...) {
    shutdown();  // the threads that did start
    throw;
  }
}

GrowingPool::~GrowingPool() { shutdown(); }

// A thread counts as idle from its start, so that work queued before it first waits does not
// start another one.
void GrowingPool::StartThread() {
  threads_.emplace_back([this] { Work(); });
  ++idle_;
}

void GrowingPool::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(std::move(fn));
  if (!shut_down_ && jobs_.size() > idle_ && threads_.size() < maximum_) {
    try {
      StartThread();
    } catch (const std::system_error&) {
      // Served by the next thread that is free.
    }
  }
  wake_.notify_one();
}

void GrowingPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& t : threads) t.join();
}

size_t GrowingPool::threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void GrowingPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !jobs_.empty() || shut_down_; });
    --idle_;
    if (jobs_.empty()) return;  // shut down, nothing left to do
    std::function<void()> fn = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;  // what the work held goes before the thread counts as idle again
    lock.lock();
    ++idle_;
  }
}

}  // namespace backend
