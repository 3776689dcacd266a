#include "surge/crc32.h"

#include <zlib.h>

namespace surge {

void Crc32::Update(const void* data, size_t len) {
  // zlib takes and gives the finished (complemented) value; `state` is the running register.
  const uLong finished = crc32_z(state ^ 0xFFFFFFFFu, static_cast<const Bytef*>(data), len);
  state = static_cast<uint32_t>(finished) ^ 0xFFFFFFFFu;
}

}  // namespace surge
