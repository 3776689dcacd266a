/*
 * Tests the named mutexes of the platform kernel layer: create and open by name, recursive
 * ownership with matching releases, which thread or process may release, timed waits, abandonment
 * when an owning thread or process ends, and mutual exclusion between separate handles. Each test
 * runs under the fresh machine root that KernelTest sets up, so names such as
 * Global\MirolanInstaller.exe meet no other test's objects. The cross-process cases drive a
 * kernel_test_child through Child::Call; the child answers each create or open with a number
 * counted from 0, and later commands such as "wait 0 0" or "release_mutex 0" name the handle by
 * it.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/base/win32_error.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/scoped_handle.h"

namespace {

using namespace platform;
using kernel_test::Child;

class Mutex : public kernel_test::KernelTest {};

TEST_F(Mutex, CreateThenCreateAgainReportsAlreadyExists) {
  HANDLE first = CreateMutexW(false, L"Global\\MirolanInstaller.exe");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The second create still succeeds and returns a handle of its own to the same object;
  // ERROR_ALREADY_EXISTS is set on that success and is the only sign that the object was found.
  HANDLE second = CreateMutexW(true, L"Global\\MirolanInstaller.exe");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  // The initial-owner request of the second create was ignored: another thread can take it.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0); }).join();
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
}

TEST_F(Mutex, OpenMissingFailsWithNotFound) {
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(L"Global\\NoSuchMutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenMutexA("NoSuchMutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The single-instance check: open, and only when that fails with "not found", create owned.
TEST_F(Mutex, SingleInstanceCheckFindsTheRunningInstanceInAnotherProcess) {
  Child first;
  // The first step of the check runs in the child: the open fails with not found, so the child
  // goes on to create the mutex owned.
  ASSERT_EQ(first.Call("open_mutex Global\\MirolanInstaller.exe").error, ERROR_FILE_NOT_FOUND);
  auto created = first.Call("create_mutex 1 Global\\MirolanInstaller.exe");
  ASSERT_GE(created.value, 0);
  EXPECT_EQ(created.error, ERROR_SUCCESS);

  HANDLE opened = OpenMutexA("Global\\MirolanInstaller.exe");
  ASSERT_NE(opened, nullptr);
  // The handle reaches the child's object, but the wait cannot take it because the child still
  // owns it.
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);  // owned over there
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_TRUE(ScopedHandle(CreateMutexA(true, "Global\\MirolanInstaller.exe")));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // closing the handle left it alone
}

TEST_F(Mutex, OwnerMayWaitAgainAndMustReleaseAsOften) {
  HANDLE mutex = CreateMutexW(true, L"Local\\Recursive");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  // Owned three times: two releases still leave it owned.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 20), WAIT_TIMEOUT); }).join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The ownership count went 1 from the owned create, 2 and 3 from the two waits, so this fourth
  // release finds it at 0 and fails.
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  }).join();
  CloseHandle(mutex);
}

TEST_F(Mutex, ReleaseByAThreadThatDoesNotOwnItFails) {
  // No prefix puts the name in the session namespace, which is the same as Local.
  HANDLE mutex = CreateMutexW(true, L"NotMine");
  ASSERT_NE(mutex, nullptr);
  std::thread([&] {
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  }).join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(Mutex, ReleaseByAnotherProcessFails) {
  HANDLE mutex = CreateMutexW(true, L"Global\\HeldHere");
  ASSERT_NE(mutex, nullptr);
  Child child;
  ASSERT_EQ(child.Call("open_mutex Global\\HeldHere").value, 0);
  auto released = child.Call("release_mutex 0");
  // The value is the child's ReleaseMutex result, 0 for failure, and ownership stays with this
  // thread.
  EXPECT_EQ(released.value, 0);
  EXPECT_EQ(released.error, ERROR_NOT_OWNER);
  EXPECT_EQ(child.Call("wait 0 0").value, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(child.Call("wait 0 0").value, WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST_F(Mutex, WaitTimesOutWhileAnotherProcessOwnsItAndSucceedsAfterRelease) {
  Child child;
  ASSERT_EQ(child.Call("create_mutex 1 Local\\Timed").value, 0);
  HANDLE mutex = OpenMutexW(L"Local\\Timed");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
  std::atomic<uint32_t> result{12345};
  std::thread waiter([&] {
    result = WaitForSingleObject(mutex, INFINITE);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  // The child's release wakes the waiter, which takes the mutex and then releases it, so the
  // child's wait below can succeed.
  EXPECT_EQ(child.Call("release_mutex 0").value, 1);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(child.Call("wait 0 0").value, WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST_F(Mutex, OwnerKilledMakesTheNextWaitAbandonedAndTheWaiterOwnsIt) {
  Child child;
  ASSERT_EQ(child.Call("create_mutex 1 Global\\Abandoned").value, 0);
  HANDLE mutex = OpenMutexW(L"Global\\Abandoned");
  ASSERT_NE(mutex, nullptr);
  std::atomic<uint32_t> result{12345};
  std::thread waiter([&] {
    result = WaitForSingleObject(mutex, INFINITE);
    // The waiter owns it now: recursion works and one release frees it.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  // Killing the owner while the waiter blocks makes the wait return WAIT_ABANDONED, and the waiter
  // still becomes the owner with a count of 1.
  child.Kill();
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // a normal wait again
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(Mutex, OwnerThreadEndingWithoutReleaseAbandonsIt) {
  // The three timeouts check that abandonment is reported by a polling wait, a bounded wait and an
  // unbounded wait alike.
  for (uint32_t timeout : {0u, 1000u, INFINITE}) {
    HANDLE mutex = CreateMutexW(false, L"ThreadAbandon");
    ASSERT_NE(mutex, nullptr);
    std::thread([&] {
      EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
      EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);  // owned twice
    }).join();
    EXPECT_EQ(WaitForSingleObject(mutex, timeout), WAIT_ABANDONED) << timeout;
    // The dead thread owned it twice, but the new owner starts at a count of 1, so a single
    // release frees it and the next release fails.
    EXPECT_TRUE(ReleaseMutex(mutex));  // the dead owner's recursion does not carry over
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
  }
}

TEST_F(Mutex, ClosingTheLastHandleWhileOwnedKeepsTheObjectUntilProcessEnd) {
  HANDLE mutex = CreateMutexW(true, L"Global\\ClosedWhileOwned");
  ASSERT_NE(mutex, nullptr);
  // The last handle is gone, yet the object stays because this thread still owns the mutex.
  EXPECT_TRUE(CloseHandle(mutex));
  Child child;
  auto opened = child.Call("open_mutex Global\\ClosedWhileOwned");
  EXPECT_EQ(opened.value, 0);
  EXPECT_EQ(child.Call("wait 0 0").value, WAIT_TIMEOUT);  // still owned by this thread
  // A new handle in this process reaches the same, owned object.
  HANDLE again = CreateMutexW(false, L"Global\\ClosedWhileOwned");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(ReleaseMutex(again));
  EXPECT_EQ(child.Call("wait 0 0").value, WAIT_OBJECT_0);
  CloseHandle(again);
}

TEST_F(Mutex, ThreadsContendingThroughSeparateHandlesExcludeEachOther) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  long counter = 0;  // guarded by the named mutex
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HANDLE mutex = CreateMutexW(false, L"Local\\Contended");
      ASSERT_NE(mutex, nullptr);
      for (int i = 0; i < kRounds; ++i) {
        // Each thread cycles through unbounded, polling and 5000 ms waits. For t=0: i=0 gives
        // INFINITE, i=1 gives 0 and i=2 gives 5000.
        const uint32_t timeout = (i + t) % 3 == 0 ? INFINITE : (i % 3 == 1 ? 0 : 5000);
        uint32_t rc = WaitForSingleObject(mutex, timeout);
        while (rc == WAIT_TIMEOUT) rc = WaitForSingleObject(mutex, 5000);
        ASSERT_EQ(rc, WAIT_OBJECT_0);
        // The counter is a plain long. An increment lost to overlap would leave the total below 8
        // * 2000 = 16000.
        ++counter;
        ASSERT_TRUE(ReleaseMutex(mutex));
      }
      CloseHandle(mutex);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long(kThreads) * kRounds);
}

}  // namespace
