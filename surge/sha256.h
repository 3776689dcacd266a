// SHA-256 (FIPS 180-4). A plain state record: Update any number of times, then Final once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace surge {

struct Sha256 {
  using Digest = std::array<uint8_t, 32>;

  uint32_t state[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                       0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
  uint64_t length = 0;  // message length in bytes
  uint8_t buffer[64] = {};
  size_t buffered = 0;

  void Update(const void* data, size_t len);
  Digest Final();

 private:
  void Transform(const uint8_t block[64]);
};

}  // namespace surge
