// Waiting on a 32-bit word in shared memory (Linux futex, shared between processes), and the
// monotonic deadlines that every timed wait of this layer uses.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>

namespace platform::kernel_detail {

// A deadline on CLOCK_MONOTONIC; empty = no limit (INFINITE).
using Deadline = std::optional<timespec>;
Deadline DeadlineAfter(uint32_t milliseconds);
// Whether the deadline has come (never for no limit).
bool DeadlinePassed(const Deadline& deadline);

enum class FutexResult { kWoken, kTimedOut };

// Sleeps while *word == expected, until woken or the deadline. Spurious wake-ups, a changed
// value and signals all return kWoken: callers re-check their condition, and their deadline,
// since a word that changes all the time wakes them all the time.
FutexResult FutexWait(const int32_t* word, int32_t expected, const Deadline& deadline);
// Wakes up to `count` waiters.
void FutexWake(const int32_t* word, int32_t count);

}  // namespace platform::kernel_detail
