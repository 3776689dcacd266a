// The back end's worker pool: it grows to serve every connection at once up to its maximum,
// no further, and its shutdown runs what was queued.
#include "tools/mirolan-backend/growing_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Jobs that hold their thread until released, counting how many run at once.
class Gate {
 public:
  std::function<void()> Job() {
    return [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      ++running_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --running_;
      ++done_;
      changed_.notify_all();
    };
  }
  // True once `n` jobs run at the same time (bounded far above any machine's need).
  bool WaitRunning(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return running_ == n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int done_ = 0;
  bool open_ = false;
};

TEST(GrowingPool, GrowsForWorkThatWouldWaitUpToItsMaximumAndRunsAllQueuedWork) {
  Gate gate;
  backend::GrowingPool pool(1, 3);
  EXPECT_EQ(pool.threads(), 1u);
  for (int i = 0; i < 3; ++i) pool.enqueue(gate.Job());
  ASSERT_TRUE(gate.WaitRunning(3)) << "each job got a thread of its own";
  EXPECT_EQ(pool.threads(), 3u);
  pool.enqueue(gate.Job());  // waits for a free thread: the maximum is reached
  pool.enqueue(gate.Job());
  EXPECT_EQ(pool.threads(), 3u);
  gate.Open();
  pool.shutdown();
  EXPECT_EQ(gate.done(), 5);
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(GrowingPool, AnIdleThreadTakesTheWorkBeforeANewOneStarts) {
  backend::GrowingPool pool(2, 8);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    pool.enqueue([&] {
      ++ran;
      std::lock_guard<std::mutex> lock(m);
      finished = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return finished; });
  }
  EXPECT_EQ(ran.load(), 20);
  EXPECT_LE(pool.threads(), 3u) << "one job at a time never needs more than the threads there";
}

}  // namespace
