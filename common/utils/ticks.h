// 100-ns ticks on the system clock: the unit of the installer's durations and time stamps.
#pragma once

#include <chrono>
#include <cstdint>

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
using TickTime = std::chrono::time_point<std::chrono::system_clock, Ticks>;

// The system clock's time now, in ticks.
inline TickTime TickNow() {
  return std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
}
