// Named mutexes, semaphores and conditions, the waiter that blocks a channel's senders and
// receivers, and the back-off and spin locks of the channel's lock-free loops.
//
// Names: a mutex or semaphore N is the kernel object N in the session namespace; a condition N
// is the semaphore "_cond_sem_N", the mutex "_cond_lock_N" and a 4-byte shared counter
// "_cond_shm_N" (shm.h) of the condition's namespace; a waiter N is the condition
// "_waiter_cond_N" and the mutex "_waiter_lock_N". All belong to the desktop user, mode 0600.
//
// The waiter blocks until a predicate holds, the waiter is told to quit, or a deadline passes;
// one deadline covers a whole wait, however often it is woken. Its notifying side costs one
// atomic read when nobody waits: a waiter counts itself in the shared counter before its last
// look at the predicate, so a notifier that sees no waiter knows the waiter will see its change.
// The counter is changed by atomic operations only and nobody holds a named lock while it waits
// or notifies, so a process stopped (SIGSTOP) or killed anywhere blocks no other process.
// Whatever the shared counter and semaphore hold (damage included), a wait keeps to its deadline
// and its quit flag and never spins: a condition that cannot block (its objects refused, its
// semaphore damaged) sleeps out each slice, and one whose wake-ups keep bringing nothing (a
// semaphore flooded with posts) makes the wait look once a millisecond.
// The condition's and waiter's named mutexes are made, as their names say, for tools that look
// for them; the channel does not lock them.
//
// Threads: each object is used by one thread at a time, except waiter::quit and notify, which
// any thread may call while another waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/ipc/shm/shm.h"

namespace ipc {

using Clock = std::chrono::steady_clock;
// A point on the monotonic clock; empty: no limit; time_point::min(): already passed (a
// time-out of 0, set without reading the clock).
using Deadline = std::optional<Clock::time_point>;
// 0xFFFFFFFF: no limit.
Deadline DeadlineAfter(uint32_t milliseconds);
// Milliseconds left until the deadline, 0 when passed, 0xFFFFFFFF without limit.
uint32_t MillisecondsLeft(const Deadline& deadline);

// Attempt k (from 0) of a lock-free retry loop: 0-3 retry at once, 4-15 one pause instruction,
// 16-31 yield the processor, 32 and above sleep 1 ms.
void spin_backoff(unsigned k);

// A 32-bit spin lock in shared memory. The word holds the holder's process id, so a lock whose
// holder died is taken over instead of blocking everybody for ever; so is one that names the
// same holder for longer than kSpinLockStale (its holder stopped, or the word damaged), since a
// holder does only a few stores.
inline constexpr std::chrono::milliseconds kSpinLockStale{1000};
class spin_lock {
 public:
  explicit spin_lock(uint32_t* word) : word_(word) {}
  void lock();
  void unlock();

 private:
  uint32_t* word_;
};

// A process-local reader-writer spin lock: low 31 bits count readers, the top bit a writer.
class rw_spin_lock {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  std::atomic<uint32_t> word_{0};
};

class named_mutex {
 public:
  named_mutex() = default;
  ~named_mutex() { close(); }
  named_mutex(const named_mutex&) = delete;
  named_mutex& operator=(const named_mutex&) = delete;

  bool open(std::string_view name);
  // 0xFFFFFFFF: no limit. A mutex abandoned by a dead holder is taken over.
  bool lock(uint32_t milliseconds = 0xFFFFFFFF);
  bool unlock();
  void close();
  bool valid() const { return handle_ != nullptr; }
  void* native() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

class named_semaphore {
 public:
  named_semaphore() = default;
  ~named_semaphore() { close(); }
  named_semaphore(const named_semaphore&) = delete;
  named_semaphore& operator=(const named_semaphore&) = delete;

  bool open(std::string_view name, int32_t initial_count = 0);
  bool post(int32_t count);
  // True when a count was taken before the time-out.
  bool wait(uint32_t milliseconds);
  void close();
  bool valid() const { return handle_ != nullptr; }
  void* native() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// More threads than this never wait on one condition; a shared count beyond it is damage.
inline constexpr int32_t kMaxWaiters = 4096;

class named_condition {
 public:
  named_condition() = default;
  ~named_condition() { close(); }
  named_condition(const named_condition&) = delete;
  named_condition& operator=(const named_condition&) = delete;

  bool open(std::string_view name, bool global);
  bool valid() const;
  // Counts the caller as a waiter (before it looks at its predicate a last time).
  void enter();
  // Takes the caller out of the count again (its predicate held after all).
  void leave();
  // Called after enter: waits for a broadcast up to `milliseconds`; a wait that ends without
  // one takes the caller out of the count.
  bool wait(uint32_t milliseconds);
  // Wakes every counted waiter. False when nobody was counted.
  bool broadcast();
  // The number of counted waiters (a racy look, for the notifier's fast path).
  int32_t waiting() const;
  void close();

 private:
  named_semaphore sem_;
  named_mutex lock_;
  shm::handle counter_;
};

class waiter {
 public:
  waiter() = default;
  waiter(const waiter&) = delete;
  waiter& operator=(const waiter&) = delete;

  bool open(std::string_view name, bool global);
  // Tries `attempt` until it succeeds (true), the waiter is told to quit (true: the caller
  // looks at quitting()), or the deadline passes (false). A deadline already passed makes one
  // attempt. Before blocking it makes 33 attempts with yields between them.
  template <typename Attempt>
  bool wait_for(Attempt&& attempt, const Deadline& deadline);
  // Wakes the waiters of this name in every process, when any is counted.
  void notify();
  // Makes a blocked wait_for of this process return at once, and later ones until open/reset.
  void quit();
  void reset_quit() { quit_.store(false); }
  bool quitting() const { return quit_.load(); }
  void close();

 private:
  // The blocking part of wait_for: counted as a waiter, one last look, then a wait of at most
  // `slice` or until the deadline. True when the look succeeded (no wait). `idle_wakes` counts
  // the wake-ups in a row that brought nothing.
  template <typename Attempt>
  bool look_then_wait(Attempt& attempt, const Deadline& deadline, bool* expired,
                      unsigned* idle_wakes);
  // Waits on the condition: true when woken by it; false when the time passed (slept out here
  // should the condition fail at once).
  bool block(uint32_t milliseconds);
  // Sleeps `milliseconds` or until quit, without the condition.
  void sleep_out(std::chrono::steady_clock::time_point until);
  void enter();
  void leave();

  named_condition cond_;
  named_mutex mutex_;
  std::atomic<bool> quit_{false};
  // Where a blocked wait sleeps when the condition cannot block it; quit wakes it.
  std::mutex local_mutex_;
  std::condition_variable local_wake_;
};

// Tries before a waiter blocks; a blocked wait looks at its quit flag and predicate at least
// every kWaitSliceMs, should a wake-up have gone to another process's waiter.
inline constexpr int kSpinAttempts = 33;
inline constexpr uint32_t kWaitSliceMs = 500;
// Wake-ups in a row that find nothing new before a wait stops trusting the condition and looks
// once a millisecond instead: a semaphore flooded with posts (a stray or hostile write) must not
// make it spin.
inline constexpr unsigned kIdleWakesTrusted = 16;
void yield_processor_to_others();

template <typename Attempt>
bool waiter::look_then_wait(Attempt& attempt, const Deadline& deadline, bool* expired,
                            unsigned* idle_wakes) {
  // Counted before the last look: a notifier that changes the state after this look sees the
  // count and posts.
  enter();
  if (attempt()) {
    leave();
    return true;
  }
  const uint32_t left = MillisecondsLeft(deadline);
  if (left == 0) {
    leave();
    *expired = true;
    return false;
  }
  const uint32_t slice = left < kWaitSliceMs ? left : kWaitSliceMs;
  if (*idle_wakes >= kIdleWakesTrusted) {
    // For the rest of this wait: a look every millisecond, as a lock-free loop backs off.
    leave();
    sleep_out(Clock::now() + std::chrono::milliseconds(1));
  } else if (block(slice)) {
    ++*idle_wakes;  // undone by the caller's success
  } else {
    *idle_wakes = 0;
  }
  return false;
}

template <typename Attempt>
bool waiter::wait_for(Attempt&& attempt, const Deadline& deadline) {
  if (quit_.load(std::memory_order_relaxed)) return true;
  if (deadline && *deadline == Clock::time_point::min()) return attempt();
  for (int i = 0; i < kSpinAttempts; ++i) {
    if (attempt()) return true;
    if (quit_.load(std::memory_order_relaxed)) return true;
    if (MillisecondsLeft(deadline) == 0) return false;
    if (i + 1 < kSpinAttempts) yield_processor_to_others();
  }
  unsigned idle_wakes = 0;
  for (;;) {
    if (quit_.load()) return true;
    bool expired = false;
    if (look_then_wait(attempt, deadline, &expired, &idle_wakes)) return true;
    if (expired) return false;
  }
}

}  // namespace ipc
