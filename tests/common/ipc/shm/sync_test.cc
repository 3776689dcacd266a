// Named shared memory, conditions and waiters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/ipc/shm/shm.h"
#include "common/ipc/shm/sync.h"
#include "platform/kernel/object_name.h"
#include "tests/common/ipc/shm/shm_test_support.h"

namespace {

using shm_test::ChannelTest;
using SyncTest = ChannelTest;

TEST_F(SyncTest, SharedMemoryKeepsItsFirstSizeAndReportsWholePages) {
  shm::handle first;
  ASSERT_TRUE(first.acquire("Sized", 100, true, shm::kCreateOrOpen));
  EXPECT_EQ(first.size(), 4096u);
  std::strcpy(static_cast<char*>(first.get()), "shared");
  shm::handle again;
  ASSERT_TRUE(again.acquire("Sized", 50, true, shm::kCreateOrOpen));
  EXPECT_STREQ(static_cast<char*>(again.get()), "shared");
  shm::handle larger;
  EXPECT_FALSE(larger.acquire("Sized", 10000, true, shm::kCreateOrOpen));  // refused, not half-used
  shm::handle other_space;
  ASSERT_TRUE(other_space.acquire("Sized", 100, false, shm::kCreateOrOpen));
  EXPECT_STRNE(static_cast<char*>(other_space.get()), "shared");
}

TEST_F(SyncTest, OpenOnlyFailsForAnObjectNobodyHolds) {
  shm::handle h;
  EXPECT_FALSE(h.acquire("Nobody", 16, true, shm::kOpen));
  shm::handle made;
  ASSERT_TRUE(made.acquire("Nobody", 16, true, shm::kCreate));
  shm::handle twice;
  EXPECT_FALSE(twice.acquire("Nobody", 16, true, shm::kCreate));
  EXPECT_TRUE(h.acquire("Nobody", 16, true, shm::kOpen));
  EXPECT_EQ(shm::acquire("", 16, true, shm::kCreateOrOpen), nullptr);
  EXPECT_EQ(shm::release(nullptr), -1);
}

TEST_F(SyncTest, BroadcastWithNobodyCountedPostsNothing) {
  ipc::named_condition cond;
  ASSERT_TRUE(cond.open("Quiet", true));
  EXPECT_FALSE(cond.broadcast());
  cond.enter();
  EXPECT_EQ(cond.waiting(), 1);
  EXPECT_TRUE(cond.broadcast());
  EXPECT_EQ(cond.waiting(), 0);
  // The post is there for the counted waiter.
  EXPECT_TRUE(cond.wait(0));
}

TEST_F(SyncTest, WaitThatTimesOutLeavesTheCount) {
  ipc::named_condition cond;
  ASSERT_TRUE(cond.open("Timeout", true));
  cond.enter();
  EXPECT_FALSE(cond.wait(10));
  EXPECT_EQ(cond.waiting(), 0);
}

TEST_F(SyncTest, ZeroTimeOutTriesExactlyOnce) {
  ipc::waiter w;
  ASSERT_TRUE(w.open("Once", true));
  int attempts = 0;
  EXPECT_FALSE(w.wait_for([&] { return ++attempts > 5; }, ipc::DeadlineAfter(0)));
  EXPECT_EQ(attempts, 1);
}

TEST_F(SyncTest, QuitReleasesABlockedWait) {
  ipc::waiter w;
  ASSERT_TRUE(w.open("Quit", true));
  std::atomic<bool> returned{false};
  std::thread t([&] {
    EXPECT_TRUE(w.wait_for([] { return false; }, ipc::DeadlineAfter(0xFFFFFFFF)));
    returned = true;
  });
  w.quit();
  t.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(w.quitting());
}

TEST_F(SyncTest, NotifyWakesAWaiterInAnotherThreadForTheChange) {
  ipc::waiter waiting, notifying;
  ASSERT_TRUE(waiting.open("Change", true));
  ASSERT_TRUE(notifying.open("Change", true));
  std::atomic<bool> ready{false};
  std::thread t([&] {
    EXPECT_TRUE(waiting.wait_for([&] { return ready.load(); }, ipc::DeadlineAfter(0xFFFFFFFF)));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ready = true;
  notifying.notify();
  t.join();
}

// Looks a wait makes before it blocks: its spin attempts and the last look before the first
// block. A wait that spins is told by its count of looks (each wake-up looks once), not by the
// processor time it took, which a busy machine inflates for any wait.
constexpr int kSpinLooks = ipc::kSpinAttempts + 1;

// A waiter whose semaphore's name is taken by a file that is not ours (refused) has no condition
// to block on: its waits sleep out each slice instead of spinning, keep to their deadline, and
// a quit still ends them.
TEST_F(SyncTest, WaiterWhoseObjectsAreRefusedSleepsInsteadOfSpinning) {
  const std::string path =
      "/dev/shm" +
      platform::kernel_detail::ResolveObjectName(L"_cond_sem__waiter_cond_Refused").shm_name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  ::close(fd);

  ipc::waiter w;
  EXPECT_FALSE(w.open("Refused", true));
  int looks = 0;
  EXPECT_FALSE(w.wait_for([&] { return ++looks < 0; }, ipc::DeadlineAfter(600)));
  EXPECT_LT(looks, kSpinLooks + 10) << "the wait spins";

  std::thread t(
      [&] { EXPECT_TRUE(w.wait_for([] { return false; }, ipc::DeadlineAfter(0xFFFFFFFF))); });
  w.quit();
  t.join();
  ::unlink(path.c_str());
}

// A waiter's semaphore flooded with posts (by a stray or hostile process of the user) wakes its
// waits at once, every time, with nothing new: they stop trusting it and look once a
// millisecond instead of spinning until their deadline.
TEST_F(SyncTest, FloodedSemaphoreDoesNotMakeAWaitSpin) {
  ipc::waiter w;
  ASSERT_TRUE(w.open("Flooded", true));
  ipc::named_semaphore flood;
  ASSERT_TRUE(flood.open("_cond_sem__waiter_cond_Flooded"));
  ASSERT_TRUE(flood.post(1000000));
  int looks = 0;
  EXPECT_FALSE(w.wait_for([&] { return ++looks < 0; }, ipc::DeadlineAfter(1000)));
  // The looks before blocking, a few idle wake-ups, then at most one look a millisecond; a wait
  // woken by every one of the million posts would look far more often.
  EXPECT_LT(looks, kSpinLooks + int(ipc::kIdleWakesTrusted) + 1000) << "the wait spins";
}

TEST_F(SyncTest, SpinLockTakesOverFromADeadHolder) {
  uint32_t word = 0x7FFFFFF0;  // a process id that no live process has
  ipc::spin_lock lock(&word);
  lock.lock();
  EXPECT_NE(word, 0x7FFFFFF0u);
  lock.unlock();
  EXPECT_EQ(word, 0u);
}

// A word that names a live process for good (that process stopped while holding it, or the word
// was damaged) is taken over after a while instead of blocking for ever.
TEST_F(SyncTest, SpinLockTakesOverAHolderThatNeverLetsGo) {
  uint32_t word = 1;  // init: alive, and never the holder
  ipc::spin_lock lock(&word);
  lock.lock();
  EXPECT_NE(word, 1u);
  lock.unlock();
}

}  // namespace
