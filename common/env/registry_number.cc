/*
 * Reads the product's registry numbers. ReadRegQword opens the key in the 64-bit view and accepts
 * only an 8-byte REG_QWORD. ReadRegNumber narrows that value to a signed int, or falls back to the
 * caller's default when nothing usable is stored.
 */
#include "common/env/registry_number.h"

#include <cstring>
#include <string>

#include "platform/registry/scoped_key.h"

namespace env {

std::optional<uint64_t> ReadRegQword(platform::HKEY root, std::wstring_view sub_key,
                                     std::wstring_view value_name) {
  const std::wstring path(sub_key);
  platform::ScopedKey key;
  if (platform::RegOpenKeyExW(root, path.c_str(), 0, platform::KEY_READ | platform::KEY_WOW64_64KEY,
                              key.receive()) != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::wstring name(value_name);
  platform::DWORD type = platform::REG_NONE;
  uint8_t data[8] = {};
  platform::DWORD size = sizeof data;
  // Both the type and the size must match. Any other type, or a size other than eight, gives
  // nullopt just like a missing value.
  if (platform::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data, &size) !=
          platform::ERROR_SUCCESS ||
      type != platform::REG_QWORD || size != sizeof data) {
    return std::nullopt;
  }
  uint64_t value = 0;
  // Byte 7 is shifted in first, so it ends up as the top byte: bytes 05 00 00 00 00 00 00 00 give
  // 5.
  for (int i = 7; i >= 0; --i) value = value << 8 | data[i];  // little-endian, as Windows
  return value;
}

int ReadRegNumber(platform::HKEY root, std::wstring_view sub_key, std::wstring_view value_name,
                  int default_value) {
  const std::optional<uint64_t> value = ReadRegQword(root, sub_key, value_name);
  if (!value) return default_value;
  // Going through uint32_t keeps only the low 32 bits before the signed reinterpretation:
  // 0x100000005 gives 5, and 0xFFFFFFFF gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(*value));
}

}  // namespace env
