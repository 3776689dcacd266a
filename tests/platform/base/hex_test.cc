/*
 * Checks that HexUpper and HexLower give two digits per byte, high half first, differing only in
 * letter case; for example the bytes 0x0F, 0xF0 give "0FF0", never "F00F".
 */
#include "platform/base/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Hex, TwoDigitsPerByteHighHalfFirst) {
  struct Case { std::vector<uint8_t> bytes; std::string upper, lower; };
  const Case cases[] = {
      {{}, "", ""},
      {{0x00}, "00", "00"},
      {{0x0F, 0xF0}, "0FF0", "0ff0"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF", "0123456789abcdef"},
      {{0xFF, 0x7F, 0x80}, "FF7F80", "ff7f80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::HexUpper(c.bytes), c.upper);
    EXPECT_EQ(platform::HexLower(c.bytes), c.lower);
  }
}

}  // namespace
