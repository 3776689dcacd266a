// Waiting for something another thread or process brings about, without a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// How many times longer the programs of a test take in a sanitizer build, where every memory
// access is checked: bounds on how long another process takes are scaled by it (Scaled), so that
// they still catch a wait that never ends without failing on the checks' cost.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> bound) {
  return bound * kSanitizerSlowdown;
}

// Polls `ready` every 10 ms until it returns true (then true) or `limit` has passed (then false).
template <typename Ready>
bool WaitUntil(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support
