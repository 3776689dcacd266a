/*
 * Supplies monotonic-clock deadlines and a thin wrapper over the futex syscall for waiting on and
 * waking a shared 32-bit word.
 */
#include "platform/kernel/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform::kernel_detail {

Deadline DeadlineAfter(uint32_t milliseconds) {
  // 0xFFFFFFFF means no deadline; otherwise, e.g., 1500 ms adds 1 s and 500000000 ns, carrying
  // into seconds when nanoseconds reach a billion.
  if (milliseconds == 0xFFFFFFFF) return std::nullopt;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += milliseconds / 1000;
  now.tv_nsec += long(milliseconds % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

bool DeadlinePassed(const Deadline& deadline) {
  // An absent deadline never passes.
  if (!deadline) return false;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline->tv_sec ||
         (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
}

FutexResult FutexWait(const int32_t* word, int32_t expected, const Deadline& deadline) {
  // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, so repeated waits after
  // spurious wake-ups never stretch the time-out. No FUTEX_PRIVATE_FLAG: the word is shared.
  const timespec* until = deadline ? &*deadline : nullptr;
  long rc =
      syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, until, nullptr, FUTEX_BITSET_MATCH_ANY);
  // Any other return, including a word that no longer matches or an interrupt, is reported as
  // woken; callers recheck the word.
  if (rc == -1 && errno == ETIMEDOUT) return FutexResult::kTimedOut;
  return FutexResult::kWoken;
}

void FutexWake(const int32_t* word, int32_t count) {
  syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

}  // namespace platform::kernel_detail
