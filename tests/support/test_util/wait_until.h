// Waiting for something another thread or process brings about, without a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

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
