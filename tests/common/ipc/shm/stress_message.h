// The messages of the multi-process channel tests: every byte follows from (sender, sequence),
// so a receiver can tell a lost, doubled, reordered or damaged message. Byte 0 is the sender;
// from 12 bytes on, bytes 1-4 hold the sequence and 5-8 a checksum of the bytes after them.
// Sizes run from 1 to 100000 bytes: slots, fragments and chunks all get their share.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace shm_test {

inline uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

inline size_t MessageSize(uint32_t sender, uint32_t seq, size_t max_size) {
  const uint32_t r = Mix(sender * 0x9E3779B9u + seq);
  size_t size;
  switch (r % 10) {
    case 0: case 1: case 2: case 3: case 4: size = 1 + (r >> 8) % 64; break;        // one slot
    case 5: case 6: case 7: size = 65 + (r >> 8) % 4000; break;                    // a chunk
    // Up to 100000 bytes, in a few chunk sizes so the test does not map a pool for each.
    default: size = 100000 - ((r >> 8) % 10) * 10000 - (r >> 12) % 1000; break;
  }
  return size > max_size ? 1 + size % max_size : size;
}

inline std::string MakeMessage(uint32_t sender, uint32_t seq, size_t max_size) {
  const size_t size = MessageSize(sender, seq, max_size);
  std::string m(size, '\0');
  uint32_t state = Mix(sender ^ (seq * 0x85EBCA6Bu));
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    m[i] = char(state >> 24);
  }
  m[0] = char(sender);
  if (size >= 12) {
    std::memcpy(&m[1], &seq, 4);
    uint32_t sum = 2166136261u;
    for (size_t i = 9; i < size; ++i) sum = (sum ^ uint8_t(m[i])) * 16777619u;
    std::memcpy(&m[5], &sum, 4);
  }
  return m;
}

}  // namespace shm_test
