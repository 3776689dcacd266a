// Helpers of the tests that run our channel against a peer of another make
// (independent_peer.h): texts, padding sources, comparisons, and our receiver as the real
// mirolan-ipc listen, found by the place it holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "common/ipc/shm/admin.h"
#include "tests/common/ipc/shm/independent_peer.h"
#include "tests/support/child_process/child_process.h"

namespace peer_test {

// Text without zero bytes (mirolan-ipc sends its argument and one zero byte).
inline std::string Text(size_t size, uint32_t seed) {
  std::string s(size, 'a');
  for (size_t i = 0; i < size; ++i) s[i] = char('!' + (seed * 31 + i * 7) % 90);
  return s;
}

inline IndependentPeer::PadFn Fixed(uint32_t word) {
  return [word, i = 0u]() mutable { return uint8_t(word >> (8 * (i++ % 4))); };
}
inline IndependentPeer::PadFn Random(uint32_t seed) {
  return [engine = std::mt19937(seed)]() mutable { return uint8_t(engine()); };
}

// Equal texts; else where they part (long texts are not printed whole).
inline testing::AssertionResult Same(const std::optional<std::string>& got,
                                     const std::string& want) {
  if (!got) return testing::AssertionFailure() << "nothing came";
  if (*got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got->size() && at < want.size() && (*got)[at] == want[at]) ++at;
  return testing::AssertionFailure() << got->size() << " bytes came, " << want.size()
                                     << " expected; they differ from byte " << at;
}

// Polls until `done` or about 30 s passed.
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline uint32_t MaskOf(const std::string& channel) {
  ipc::channel_facts facts;
  return ipc::inspect_channel(channel, true, facts) ? facts.mask : 0;
}

// The receiver bit that our notes give to process `pid` on `channel`; 0 when none.
inline uint32_t BitOf(const std::string& channel, uint32_t pid) {
  ipc::channel_facts facts;
  if (!ipc::inspect_channel(channel, true, facts)) return 0;
  for (uint32_t i = 0; i < 32; ++i)
    if ((facts.mask & (1u << i)) && facts.owners[i] == pid) return 1u << i;
  return 0;
}

// Starts our receiver (the real mirolan-ipc listen, its standard error into `err_file`) and
// waits until it holds a place; its bit.
inline uint32_t StartListener(test_support::ChildProcess& listener, const char* program,
                              const std::string& channel, const std::filesystem::path& err_file) {
  if (!listener.Start({program, "listen", channel, "--timeout", "60000"}, err_file.string()))
    return 0;
  uint32_t bit = 0;
  Eventually([&] { return (bit = BitOf(channel, uint32_t(listener.pid()))) != 0; });
  return bit;
}

}  // namespace peer_test
