/*
 * Compares two GUIDs field by field, the eight data4 bytes at once with memcmp.
 */
#include "platform/archive/abi.h"

#include <cstring>

namespace platform::archive::abi {

bool operator==(const GUID& a, const GUID& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof(a.data4)) == 0;
}

}  // namespace platform::archive::abi
