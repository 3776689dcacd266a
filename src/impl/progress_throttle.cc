/*
 * Limits the pace of notices with one atomic time point shared by all callers.
 */
#include "src/impl/progress_throttle.h"

#include <utility>

namespace mirolan {

ProgressThrottle::ProgressThrottle(Clock clock, Ticks interval)
    : clock_(clock ? std::move(clock) : Clock(TickNow)), interval_(interval) {}

ProgressThrottle& ProgressThrottle::Process() {
  static ProgressThrottle throttle;
  return throttle;
}

bool ProgressThrottle::Pass() {
  const int64_t now = clock_().time_since_epoch().count();
  int64_t last = last_.load();
  for (;;) {
    if (last != kUnset && now - last < interval_.count()) return false;
    // A failed exchange reloads last, so the loop checks the interval again against the newer
    // time; the very first exchange returns false.
    if (last_.compare_exchange_weak(last, now)) return last != kUnset;
  }
}

}  // namespace mirolan
