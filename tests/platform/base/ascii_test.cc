#include "platform/base/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, LowerChangesOnlyAsciiCapitals) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"", ""},
      {"MiroLan.EXE", "mirolan.exe"},
      {"@[`{AZaz09", "@[`{azaz09"},                      // neighbours of the letter ranges stay
      {"\xC3\x84\xC4\xB0 \xE2\x84\xAA", "\xC3\x84\xC4\xB0 \xE2\x84\xAA"},  // UTF-8 bytes stay
  };
  for (const Case& c : cases) EXPECT_EQ(platform::AsciiLower(c.in), c.out) << c.in;

  EXPECT_EQ(platform::AsciiLower(std::wstring_view(L"AbC\u00C4\u0130\u212A")),
            L"abc\u00C4\u0130\u212A");
  EXPECT_EQ(platform::AsciiLower('Q'), 'q');
  EXPECT_EQ(platform::AsciiLower(L'\u00C4'), L'\u00C4');
}

TEST(Ascii, EqualsAndStartsWithIgnoreOnlyAsciiCase) {
  struct Case { std::wstring a, b; bool equal, starts; };
  const Case cases[] = {
      {L"", L"", true, true},
      {L"MirolanStore.exe", L"mirolanstore.EXE", true, true},
      {L"MirolanStore.exe", L"MirolanStore", false, true},   // prefix only
      {L"Mirolan", L"MirolanStore", false, false},           // longer prefix never matches
      {L"abc", L"", false, true},                            // empty prefix always matches
      {L"\u00C4.exe", L"\u00E4.exe", false, false},          // non-ASCII letters keep case
      {L"\u212A", L"k", false, false},                       // Kelvin sign is no ASCII K
      {L"a[", L"A{", false, false},                          // [ and { differ by 0x20 too
      {L"abd", L"ABC", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::EqualsNoCase(c.a, c.b), c.equal);
    EXPECT_EQ(platform::StartsWithNoCase(c.a, c.b), c.starts);
    // The narrow forms agree wherever the text is ASCII.
    bool ascii = true;
    for (wchar_t ch : c.a + c.b) ascii = ascii && ch < 0x80;
    if (!ascii) continue;
    const std::string a(c.a.begin(), c.a.end()), b(c.b.begin(), c.b.end());
    EXPECT_EQ(platform::EqualsNoCase(a, b), c.equal) << a << " / " << b;
    EXPECT_EQ(platform::StartsWithNoCase(a, b), c.starts) << a << " / " << b;
  }
  EXPECT_FALSE(platform::EqualsNoCase("\xC3\x84", "\xC3\xA4"));
}

TEST(Ascii, TrimRemovesOnlyTheGivenBlanksAtBothEnds) {
  struct Case { std::string in; std::string_view blanks; std::string out; };
  const Case cases[] = {
      {"", platform::kAsciiBlanks, ""},
      {" \t\r\n", platform::kAsciiBlanks, ""},
      {"\r\n value \t", platform::kAsciiBlanks, "value"},
      {"a b", platform::kAsciiBlanks, "a b"},               // inner blanks stay
      {"\v\fx\f", platform::kAsciiBlanks, "\v\fx\f"},        // not blanks by default
      {"\v\fx \f", " \t\n\v\f\r", "x"},                      // a wider set when asked
      {std::string("\0x\0", 3), platform::kAsciiBlanks, std::string("\0x\0", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Trim(c.in, c.blanks), c.out) << c.in;
}

}  // namespace
