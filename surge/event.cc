/*
 * Every operation holds the mutex. Set and Reset change the flag under it and notify only after
 * releasing it, so woken waiters need not block on the lock.
 */
#include "surge/event.h"

#include <chrono>

namespace surge {

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void Event::Reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
  }
  cv_.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

bool Event::WaitFor(int64_t milliseconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Zero or a negative time polls the flag without waiting.
  if (milliseconds <= 0) return set_;
  cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
  return set_;
}

}  // namespace surge
