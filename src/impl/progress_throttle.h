// The pace of the engine's download notices: at most one per 500 ms for the whole process.
// The first call ever only sets the time point and lets nothing through; a later call lets
// through when at least the interval has passed since the time point, and then moves it to now.
// Calls held back change nothing.
//
// Threads: the downloader's progress ticker and the engine thread may call Pass at once; the
// time point is one atomic, so exactly one of two racing callers passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "common/utils/ticks.h"

namespace mirolan {

class ProgressThrottle {
 public:
  using Clock = std::function<TickTime()>;

  // `clock` defaults to the system clock in 100 ns ticks.
  explicit ProgressThrottle(Clock clock = nullptr, Ticks interval = Ticks{5'000'000});

  // The one throttle of the install engine's notices.
  static ProgressThrottle& Process();

  bool Pass();

 private:
  static constexpr int64_t kUnset = INT64_MIN;
  Clock clock_;
  const Ticks interval_;
  std::atomic<int64_t> last_{kUnset};  // ticks since 1970 of the last pass, kUnset before
};

}  // namespace mirolan
