// A tiny shared library embedded as a resource: the extraction tests write it out, load it
// and call into it, also after the file on disk has been replaced.
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// 256 KiB of read-only data spread over many pages, so that a sum over it reads pages that
// were never touched before: a library file rewritten in place would show here.
constexpr std::size_t kWords = 65536;
constexpr std::array<uint32_t, kWords> MakeTable() {
  std::array<uint32_t, kWords> table{};
  uint32_t x = 2463534242u;
  for (auto& word : table) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    word = x;
  }
  return table;
}
constexpr std::array<uint32_t, kWords> kTable = MakeTable();

constexpr uint32_t Sum() {
  uint32_t sum = 0;
  for (uint32_t word : kTable) sum = sum * 31 + word;
  return sum;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t mirolan_test_plugin_sum() {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < kWords; ++i) sum = sum * 31 + reinterpret_cast<const volatile uint32_t&>(kTable[i]);
  return sum;
}

extern "C" __attribute__((visibility("default"))) uint32_t mirolan_test_plugin_expected() { return Sum(); }
