// The pace of the download notices, against a clock the test moves.
#include <gtest/gtest.h>

#include "src/impl/progress_throttle.h"

namespace {

using mirolan::ProgressThrottle;

// From the messages, 5,000,000 ticks make 500 ms. The first call only sets the time point. A call
// passes once at least that many ticks have elapsed since the time point, so 4,999,999 is held
// back and 5,000,000 passes.
TEST(ProgressThrottle, FirstCallOnlySetsTheTimePointThenOnePassPerInterval) {
  TickTime now{Ticks{1'000'000'000}};
  ProgressThrottle throttle([&] { return now; });
  EXPECT_FALSE(throttle.Pass()) << "the first call ever sends nothing";
  now += Ticks{4'999'999};
  EXPECT_FALSE(throttle.Pass());
  now += Ticks{1};
  EXPECT_TRUE(throttle.Pass()) << "500 ms after the time point";
  EXPECT_FALSE(throttle.Pass()) << "the pass moved the time point";
  now += Ticks{5'000'000};
  EXPECT_TRUE(throttle.Pass());
}

// Four held-back calls leave the time point at tick 0, so the fifth step reaches 5,000,000 and
// passes.
TEST(ProgressThrottle, HeldBackCallsDoNotMoveTheTimePoint) {
  TickTime now{Ticks{0}};
  ProgressThrottle throttle([&] { return now; });
  EXPECT_FALSE(throttle.Pass());
  for (int i = 0; i < 4; ++i) {
    now += Ticks{1'000'000};
    EXPECT_FALSE(throttle.Pass());
  }
  now += Ticks{1'000'000};
  EXPECT_TRUE(throttle.Pass());
}

// Moving back 20,000,000 ticks gives a negative elapsed time, which is held back.
TEST(ProgressThrottle, ClockGoingBackHoldsBack) {
  TickTime now{Ticks{50'000'000}};
  ProgressThrottle throttle([&] { return now; });
  EXPECT_FALSE(throttle.Pass());
  now -= Ticks{20'000'000};
  EXPECT_FALSE(throttle.Pass());
}

}  // namespace
