// SHA-1 (FIPS 180-4). Feed with Update, finish with Final; Reset starts over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace surge {

class CSHA1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  CSHA1() { Reset(); }
  // Leaves the engine in its initial state so no message state outlives it.
  virtual ~CSHA1() { Reset(); }

  void Reset();
  void Update(const void* data, size_t len);
  // Pads and finishes; Reset before reuse.
  Digest Final();

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[5];
  uint64_t length_;  // message length in bytes
  uint8_t buffer_[64];
  size_t buffered_;
};

}  // namespace surge
