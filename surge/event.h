// A manual-reset event: once set it stays set, waking every waiter, until reset.
// Any thread may call any operation; none of them throws.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace surge {

class Event {
 public:
  explicit Event(bool initially_set = false) : set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until the event is set or `milliseconds` have passed; returns the flag.
  bool WaitFor(int64_t milliseconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_;  // guarded by mutex_
};

}  // namespace surge
