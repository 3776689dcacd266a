/*
 * Checks the semaphores and events of platform/kernel: counting down and timing out, the limits on
 * a release, refused counts, reopening an existing name, waits across a child process and across
 * threads, auto-reset and manual-reset events, SignalObjectAndWait, and a semaphore whose count in
 * its shared file is damaged. Single-process tests use raw handles closed at the end, or
 * ScopedHandle. Cross-process tests drive a kernel_test::Child with text commands: Call sends a
 * command and returns its reply, while Send and Receive split the two so the child can block while
 * this process acts. SharedCount maps the semaphore's backing file so a test can write its count
 * without going through the API.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/base/win32_error.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/kernel/shared_object.h"

namespace {

using namespace platform;
using kernel_test::Child;

class Semaphore : public kernel_test::KernelTest {};
class Event : public kernel_test::KernelTest {};

TEST_F(Semaphore, CountsDownToZeroThenTimesOut) {
  // The counts are given as initial then maximum, 2 of 3 here: two waits take both units, and
  // every later wait times out, whether it uses a zero or a 30 ms time-out.
  HANDLE sem = CreateSemaphoreW(2, 3, L"Global\\Counts");
  ASSERT_NE(sem, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(sem, 30), WAIT_TIMEOUT);
  CloseHandle(sem);
}

TEST_F(Semaphore, ReleasePastTheMaximumChangesNothing) {
  HANDLE sem = CreateSemaphoreW(0, 3, L"Maximum");
  ASSERT_NE(sem, nullptr);
  // -1 is never a previous count, so it shows whether ReleaseSemaphore wrote previous at all.
  int32_t previous = -1;
  // Trace: 0+2 gives 2 (previous 0); another +2 would give 4 > 3, so it is refused with
  // ERROR_TOO_MANY_POSTS and the count stays 2; +1 gives 3 (previous 2); any further post fails.
  // Three waits then drain the count back to 0.
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_TRUE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(previous, 2);
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  // A release of zero is refused as a parameter error, not treated as doing nothing.
  EXPECT_FALSE(ReleaseSemaphore(sem, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(sem);
}

TEST_F(Semaphore, InvalidCountsAreRefused) {
  struct Case {
    int32_t initial, maximum;
  };
  // The cases are a zero maximum, a negative initial count, an initial count above the maximum and
  // a negative maximum. SetLastError(0) comes first so that a stale code cannot satisfy the check.
  for (Case c : {Case{0, 0}, Case{-1, 5}, Case{6, 5}, Case{0, -3}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(c.initial, c.maximum, L"Bad"), nullptr)
        << c.initial << "/" << c.maximum;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(Semaphore, CreatingAnExistingOneKeepsItsCounts) {
  const ScopedHandle first(CreateSemaphoreW(1, 1, L"Kept"));
  // Creating under an existing name opens the first semaphore and ignores the new counts 5/10: one
  // wait through second takes its only unit, which leaves none for first.
  const ScopedHandle second(CreateSemaphoreW(5, 10, L"Kept"));
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseSemaphore(second.get(), 2, nullptr));  // the maximum is still 1
}

TEST_F(Semaphore, TimedWaitsAcrossProcesses) {
  // 0x7FFFFFFF is the largest maximum an int32_t can hold.
  HANDLE sem = CreateSemaphoreW(0, 0x7FFFFFFF, L"Local\\Across");
  ASSERT_NE(sem, nullptr);
  Child child;
  ASSERT_EQ(child.Call("open_sem Local\\Across").value, 0);
  // The count is 0, so the child's 50 ms wait times out.
  EXPECT_EQ(child.Call("wait 0 50").value, WAIT_TIMEOUT);

  // Send without Receive leaves the child blocked in its 10 s wait while this thread posts one
  // unit; Receive then collects the child's WAIT_OBJECT_0.
  child.Send("wait 0 10000");  // blocks over there until we post
  EXPECT_TRUE(ReleaseSemaphore(sem, 1, nullptr));
  EXPECT_EQ(child.Receive().value, WAIT_OBJECT_0);

  // Three units posted by the child are seen here: exactly three waits succeed and a fourth finds
  // the count at 0.
  EXPECT_EQ(child.Call("release_sem 0 3").value, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(sem, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  CloseHandle(sem);
}

TEST_F(Semaphore, ProducersAndConsumersOnThreadsLoseNoPost) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 5000;
  // The maximum of 1000000 is far above the 4×5000 = 20000 posts, so no release can hit the limit
  // even if every producer runs ahead of the consumers.
  HANDLE sem = CreateSemaphoreW(0, 1000000, L"Local\\Threads");
  ASSERT_NE(sem, nullptr);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // An ASSERT inside the lambda returns only from that thread's function, but its failure is
      // still recorded for the test.
      for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(ReleaseSemaphore(sem, 1, nullptr));
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        ASSERT_EQ(WaitForSingleObject(sem, 10000), WAIT_OBJECT_0);
        ++taken;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), kThreads * kPosts);
  // Posts and takes balance at exactly 20000, so nothing is left to take.
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  CloseHandle(sem);
}

TEST_F(Event, AutoResetReleasesOneWaiterPerSet) {
  HANDLE event = CreateEventW(false, false, L"Auto");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  // Setting an auto-reset event that is already set does not queue a second release.
  EXPECT_TRUE(SetEvent(event));  // no count: still one release
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++woken;
    });
  // Each round sets the event once and polls for up to about 5 s until woken reaches i, then waits
  // 20 ms more so that a second waiter woken by the same set would show up in the check.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(SetEvent(event));
    for (int spin = 0; spin < 5000 && woken.load() < i; ++spin)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken.load(), i);  // one set, one waiter
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  CloseHandle(event);
}

TEST_F(Event, ManualResetReleasesEveryWaiterUntilReset) {
  HANDLE event = CreateEventW(true, false, L"Global\\Manual");
  ASSERT_NE(event, nullptr);
  Child child;
  // The child's create on the same name reports ERROR_ALREADY_EXISTS, so it opened this event
  // rather than making a new one.
  ASSERT_EQ(child.Call("create_event 1 0 Global\\Manual").error, ERROR_ALREADY_EXISTS);
  child.Send("wait 0 10000");
  // 12345 is no wait result, so a waiter that never stored its result cannot pass the check.
  std::atomic<uint32_t> here{12345};
  std::thread waiter([&] { here = WaitForSingleObject(event, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(SetEvent(event));
  waiter.join();
  EXPECT_EQ(here.load(), WAIT_OBJECT_0);
  EXPECT_EQ(child.Receive().value, WAIT_OBJECT_0);
  // A manual-reset event stays signalled after releasing both waiters, until ResetEvent clears it.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  HANDLE opened = OpenEventW(L"Global\\Manual");
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(CloseHandle(opened));
  CloseHandle(event);
}

TEST_F(Event, InitiallySetEventIsSignalled) {
  // The event is auto-reset and starts set, so the first zero wait consumes the signal and the
  // second one times out.
  const ScopedHandle event(CreateEventW(false, true, L""));
  ASSERT_TRUE(event);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST_F(Semaphore, SignalObjectAndWaitReleasesTheMutexThenWaits) {
  // Passing true makes this thread the owner of the new mutex.
  HANDLE mutex = CreateMutexW(true, L"Outer");
  HANDLE sem = CreateSemaphoreW(0, 10, L"Inner");
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(sem, nullptr);
  // The call gives up the mutex and then waits 20 ms on the empty semaphore, which times out.
  EXPECT_EQ(SignalObjectAndWait(mutex, sem, 20), WAIT_TIMEOUT);
  // The mutex was released by the call.
  std::thread([&] {
    // Another thread takes the mutex at once, which it could not do if this thread still owned it.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  }).join();
  // Signalling a mutex this thread no longer owns fails the whole call with WAIT_FAILED and
  // ERROR_NOT_OWNER.
  EXPECT_EQ(SignalObjectAndWait(mutex, sem, 0), WAIT_FAILED);  // not the owner any more
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(mutex);
  CloseHandle(sem);
}

// The count of a semaphore as it lies in its shared file, where any process of the user (or a
// stray write) can change it.
class SharedCount {
 public:
  // The file is opened read-write and its first 4096 bytes are mapped shared; the descriptor can
  // be closed right after mmap because the mapping stays. On any failure page_ stays null and
  // valid() is false.
  explicit SharedCount(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    page_ = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (page_ == MAP_FAILED) page_ = nullptr;
  }
  ~SharedCount() {
    if (page_) munmap(page_, 4096);
  }
  bool valid() const { return page_ != nullptr; }
  // Reads the semaphore count in the kernel_detail::SharedHeader at the start of the page as an
  // atomic, so that stores reach every mapping of the file; it requires valid().
  std::atomic_ref<int32_t> count() const {
    return std::atomic_ref<int32_t>(
        static_cast<kernel_detail::SharedHeader*>(page_)->semaphore.count);
  }

 private:
  void* page_ = nullptr;
};

// Returns the CPU time of the calling thread alone, in seconds, which tells a sleeping wait from a
// spinning one where wall-clock time could not.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A count outside 0..maximum is damage: a wait takes nothing from it and sleeps out its time-out
// instead of spinning, a post fails, the damage is reported once, and a count put right by
// hand works again.
TEST_F(Semaphore, DamagedCountIsNeitherTakenNorSpunOn) {
  int n = 0;
  // For a maximum of 3, -1 lies below the range, 4 lies above it and INT_MIN is the most negative
  // value; each round uses a new name, so it gets a fresh semaphore.
  for (int32_t damage : {-1, 4, INT_MIN}) {
    SCOPED_TRACE(damage);
    const std::wstring name = L"Damaged" + std::to_wstring(n++);
    const ScopedHandle sem(CreateSemaphoreW(0, 3, name));
    ASSERT_TRUE(sem);
    const SharedCount shared(ShmPath(name));
    ASSERT_TRUE(shared.valid());
    shared.count().store(damage);

    ::testing::internal::CaptureStderr();
    const double cpu_before = ThreadCpuSeconds();
    // The wait must last its 300 ms while using under 0.1 s of this thread's CPU, so it slept
    // rather than spun.
    EXPECT_EQ(WaitForSingleObject(sem.get(), 300), WAIT_TIMEOUT);
    EXPECT_LT(ThreadCpuSeconds() - cpu_before, 0.1) << "the wait spins";
    EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseSemaphore(sem.get(), 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    // Neither the failed waits nor the failed post altered the damaged count.
    EXPECT_EQ(shared.count().load(), damage) << "left as found";
    // Counts the occurrences of "damaged" in everything written to standard error during the two
    // waits and the post; exactly one report is expected.
    size_t lines = 0;
    for (size_t at = reported.find("damaged"); at != std::string::npos;
         at = reported.find("damaged", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << reported;

    // Writing a valid count of 0 by hand makes the semaphore take posts and waits again.
    shared.count().store(0);
    EXPECT_TRUE(ReleaseSemaphore(sem.get(), 1));
    EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_OBJECT_0);
  }
}

}  // namespace
