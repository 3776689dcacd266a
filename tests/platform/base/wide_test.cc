/*
 * Checks conversion between UTF-8, wide strings and little-endian UTF-16 bytes. Valid text,
 * including an embedded NUL and a character above U+FFFF, survives both round trips. Malformed
 * input of either kind becomes U+FFFD.
 */
#include "platform/base/wide.h"

#include <gtest/gtest.h>

namespace {

TEST(Wide, Utf8RoundTripsThroughCodePointsAndUtf16) {
  const std::string texts[] = {"", "abc", "安装失败，请重试", "a\xF0\x9F\x98\x80z", std::string("a\0b", 3)};
  for (const auto& t : texts) {
    std::wstring w = platform::Utf8ToWide(t);
    EXPECT_EQ(platform::WideToUtf8(w), t);
    auto bytes = platform::WideToUtf16LeBytes(w);
    EXPECT_EQ(platform::Utf16LeBytesToWide(bytes.data(), bytes.size()), w);
  }
  auto emoji = platform::WideToUtf16LeBytes(L"\U0001F600");
  // U+1F600 becomes the surrogate pair D83D DE00, each unit written low byte first.
  EXPECT_EQ(emoji, (std::vector<uint8_t>{0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(Wide, InvalidInputBecomesReplacementCharacters) {
  struct Case { std::string in; std::wstring out; };
  const Case cases[] = {
      {"\xFF", L"\xFFFD"},
      {"a\xC3", L"a\xFFFD"},            // truncated at the end
      {"\xE4\xB8" "b", L"\xFFFD" L"b"},  // truncated before an ASCII byte
      {"\xC0\x80", L"\xFFFD"},          // overlong
      {"\xED\xA0\x80", L"\xFFFD"},      // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Utf8ToWide(c.in), c.out);
  // A high surrogate 0xD800 followed by 'A' rather than a low surrogate gives one U+FFFD; the odd
  // last byte adds nothing.
  const uint8_t lone[] = {0x00, 0xD8, 0x41, 0x00, 0x42};
  EXPECT_EQ(platform::Utf16LeBytesToWide(lone, sizeof lone), L"\xFFFD" L"A");
}

}  // namespace
