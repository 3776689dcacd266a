/*
 * Checks that UrlEncode keeps letters, digits and -._~ and turns every other byte, including
 * space, '+', '/', NUL and bytes above 0x7F, into %XX with uppercase hex, and that ToHexUpper
 * writes two uppercase digits per byte.
 */
#include "common/utils/encoding.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlEncode, KeepsUnreservedAndEncodesTheRest) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+", "%2B"},
      {" ", "%20"},
      {"a b/\xC3\xA9", "a%20b%2F%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::UrlEncode(c.in), c.out) << c.in;
}

TEST(ToHexUpper, HighHalfFirst) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(utils::ToHexUpper(bytes), "000FA5FF");
  EXPECT_EQ(utils::ToHexUpper({}), "");
}

}  // namespace
