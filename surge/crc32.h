// CRC-32 as in IEEE 802.3: reflected polynomial 0xEDB88320, start value all ones, final value
// complemented; computed by zlib. A plain state record; any number of Update calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace surge {

struct Crc32 {
  uint32_t state = 0xFFFFFFFFu;

  void Update(const void* data, size_t len);
  uint32_t Final() const { return state ^ 0xFFFFFFFFu; }
};

}  // namespace surge
