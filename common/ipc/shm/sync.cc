// Named mutexes, semaphores, conditions and the waiter, on platform/kernel (see sync.h).
#include "common/ipc/shm/sync.h"

#include <algorithm>
#include <thread>

#include "common/ipc/shm/trace.h"
#include "platform/base/wide.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process_list.h"

namespace ipc {
namespace {

constexpr uint32_t kInfinite = platform::INFINITE;

}  // namespace

Deadline DeadlineAfter(uint32_t milliseconds) {
  if (milliseconds == kInfinite) return std::nullopt;
  if (milliseconds == 0) return Clock::time_point::min();
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

uint32_t MillisecondsLeft(const Deadline& deadline) {
  if (!deadline) return kInfinite;
  if (*deadline == Clock::time_point::min()) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return uint32_t(std::min<int64_t>(left.count(), kInfinite - 1));
}

void spin_backoff(unsigned k) {
  if (k < 4) return;
  if (k < 16) {
    platform::YieldProcessor();
  } else if (k < 32) {
    platform::SwitchToThread();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void spin_lock::lock() {
  std::atomic_ref<uint32_t> word(*word_);
  const uint32_t self = platform::GetCurrentProcessId();
  uint32_t seen = 0;  // the holder seen at every look since `since`
  Clock::time_point since;
  for (unsigned k = 0;; k = std::min(k + 1, 32u)) {
    uint32_t expected = 0;
    if (word.compare_exchange_weak(expected, self, std::memory_order_acquire)) return;
    // A holder does a few stores and lets go; one that stays this long may have died. A word
    // that names the same holder at every look for a whole second is no lock held (a stopped
    // process, or damage): it is taken over too, instead of waiting for ever.
    if (k == 32 && expected != 0) {
      const auto now = Clock::now();
      if (expected != seen) {
        seen = expected;
        since = now;
      }
      const bool dead = expected != self && !platform::ProcessRuns(expected);
      if (dead || now - since > kSpinLockStale) {
        if (!dead) IPC_TRACE(stderr, "spin_lock: held by %u for too long, taken over\n", expected);
        if (word.compare_exchange_strong(expected, self, std::memory_order_acquire)) return;
      }
    } else {
      seen = 0;
    }
    spin_backoff(k);
  }
}

void spin_lock::unlock() { std::atomic_ref<uint32_t>(*word_).store(0, std::memory_order_release); }

void rw_spin_lock::lock_shared() {
  for (unsigned k = 0;; k = std::min(k + 1, 32u)) {
    uint32_t r = word_.load(std::memory_order_relaxed);
    if (!(r & 0x80000000u) && word_.compare_exchange_weak(r, r + 1, std::memory_order_acquire))
      return;
    spin_backoff(k);
  }
}

void rw_spin_lock::unlock_shared() { word_.fetch_sub(1, std::memory_order_release); }

void rw_spin_lock::lock() {
  for (unsigned k = 0;; k = std::min(k + 1, 32u)) {
    uint32_t r = word_.load(std::memory_order_relaxed);
    if (!(r & 0x80000000u) &&
        word_.compare_exchange_weak(r, r | 0x80000000u, std::memory_order_acquire))
      break;
    spin_backoff(k);
  }
  for (unsigned k = 0; (word_.load(std::memory_order_acquire) & 0x7FFFFFFFu) != 0;
       k = std::min(k + 1, 32u))
    spin_backoff(k);
}

void rw_spin_lock::unlock() { word_.store(0, std::memory_order_release); }

bool named_mutex::open(std::string_view name) {
  close();
  handle_ = platform::CreateMutexW(false, platform::Utf8ToWide(name));
  if (!handle_) {
    IPC_TRACE(stderr, "fail CreateMutex[%u]: %s\n", platform::GetLastError(),
              std::string(name).c_str());
    return false;
  }
  return true;
}

bool named_mutex::lock(uint32_t milliseconds) {
  if (!handle_) return false;
  for (;;) {
    const uint32_t result = platform::WaitForSingleObject(handle_, milliseconds);
    switch (result) {
      case platform::WAIT_OBJECT_0:
        return true;
      case platform::WAIT_TIMEOUT:
        return false;
      case platform::WAIT_ABANDONED:
        // Its holder died: whatever it guarded is only counters that tolerate it.
        IPC_TRACE(stdout, "fail WaitForSingleObject[%u]: WAIT_ABANDONED, try again.\n",
                  platform::GetLastError());
        return true;
      default:
        IPC_TRACE(stderr, "fail WaitForSingleObject[%u]: 0x%08X\n", platform::GetLastError(),
                  result);
        return false;
    }
  }
}

bool named_mutex::unlock() {
  if (!handle_ || !platform::ReleaseMutex(handle_)) {
    IPC_TRACE(stderr, "fail ReleaseMutex[%u]\n", platform::GetLastError());
    return false;
  }
  return true;
}

void named_mutex::close() {
  if (handle_) platform::CloseHandle(handle_);
  handle_ = nullptr;
}

bool named_semaphore::open(std::string_view name, int32_t initial_count) {
  close();
  handle_ = platform::CreateSemaphoreW(initial_count, 0x7FFFFFFF, platform::Utf8ToWide(name));
  if (!handle_) {
    IPC_TRACE(stderr, "fail CreateSemaphore[%u]: %s\n", platform::GetLastError(),
              std::string(name).c_str());
    return false;
  }
  return true;
}

bool named_semaphore::post(int32_t count) {
  if (!handle_ || !platform::ReleaseSemaphore(handle_, count)) {
    IPC_TRACE(stderr, "fail ReleaseSemaphore[%u]\n", platform::GetLastError());
    return false;
  }
  return true;
}

bool named_semaphore::wait(uint32_t milliseconds) {
  return handle_ && platform::WaitForSingleObject(handle_, milliseconds) == platform::WAIT_OBJECT_0;
}

void named_semaphore::close() {
  if (handle_) platform::CloseHandle(handle_);
  handle_ = nullptr;
}

bool named_condition::open(std::string_view name, bool global) {
  close();
  const std::string n(name);
  if (!sem_.open("_cond_sem_" + n, 0)) return false;
  if (!lock_.open("_cond_lock_" + n)) {
    sem_.close();
    return false;
  }
  if (!counter_.acquire("_cond_shm_" + n, sizeof(int32_t), global, shm::kCreateOrOpen)) {
    lock_.close();
    sem_.close();
    return false;
  }
  return true;
}

bool named_condition::valid() const { return sem_.valid() && lock_.valid() && counter_.valid(); }

// The count is changed with atomic operations only: a notifier never waits for a lock that a
// stopped or slow process holds. A count outside 0..kMaxWaiters is damage (no set of threads
// gets there): entering starts it again at 1, a broadcast posts at most kMaxWaiters.
void named_condition::enter() {
  if (!valid()) return;
  std::atomic_ref<int32_t> count(*static_cast<int32_t*>(counter_.get()));
  int32_t now = count.load();
  while (!count.compare_exchange_weak(now, now < 0 || now >= kMaxWaiters ? 1 : now + 1)) {
  }
}

void named_condition::leave() {
  if (!valid()) return;
  std::atomic_ref<int32_t> count(*static_cast<int32_t*>(counter_.get()));
  int32_t now = count.load();
  while (now > 0 && !count.compare_exchange_weak(now, now - 1)) {
  }
}

bool named_condition::wait(uint32_t milliseconds) {
  if (!valid()) return false;
  if (sem_.wait(milliseconds)) return true;
  leave();
  return false;
}

bool named_condition::broadcast() {
  if (!valid()) return false;
  const int32_t waiting =
      std::atomic_ref<int32_t>(*static_cast<int32_t*>(counter_.get())).exchange(0);
  return waiting >= 1 && sem_.post(std::min(waiting, kMaxWaiters));
}

int32_t named_condition::waiting() const {
  if (!counter_.valid()) return 0;
  return std::atomic_ref<int32_t>(*static_cast<int32_t*>(counter_.get())).load();
}

void named_condition::close() {
  sem_.close();
  lock_.close();
  counter_.release();
}

bool waiter::open(std::string_view name, bool global) {
  quit_.store(false);
  const std::string n(name);
  if (!cond_.open("_waiter_cond_" + n, global)) return false;
  if (!mutex_.open("_waiter_lock_" + n)) {
    cond_.close();
    return false;
  }
  return true;
}

void waiter::enter() { cond_.enter(); }
void waiter::leave() { cond_.leave(); }
bool waiter::block(uint32_t milliseconds) {
  const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  if (cond_.wait(milliseconds)) return true;
  // A condition that could not be opened (a name refused) or whose wait failed at once must not
  // turn the caller's loop into a spin: the rest of the slice is slept here, up to a quit.
  sleep_out(until);
  return false;
}

void waiter::sleep_out(Clock::time_point until) {
  std::unique_lock lock(local_mutex_);
  local_wake_.wait_until(lock, until, [this] { return quit_.load(); });
}

void yield_processor_to_others() { platform::SwitchToThread(); }

void waiter::notify() {
  if (cond_.waiting() <= 0) return;
  cond_.broadcast();
}

void waiter::quit() {
  {
    std::lock_guard lock(local_mutex_);
    quit_.store(true);
  }
  local_wake_.notify_all();
  cond_.broadcast();
}

void waiter::close() {
  cond_.close();
  mutex_.close();
}

}  // namespace ipc
