/*
 * Checks the text helpers: UTF-8 and wide conversion, conversion to and from the ANSI code page,
 * ASCII-only case-insensitive search, ReplaceAll and ExeNamePrefix. ScopedAcp sets the code page
 * variable for one test and restores or removes it when it goes out of scope, so the ANSI results
 * depend only on the value it is given. Where a helper has narrow and wide overloads, each table
 * case runs through both, so they must agree.
 */
#include "common/utils/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class ScopedAcp {
 public:
  explicit ScopedAcp(const char* value) {
    // had_ tells a variable that was absent from one that was set to an empty value, so the
    // destructor can restore the exact earlier state.
    if (const char* old = std::getenv("MIROLAN_ACP")) old_ = old, had_ = true;
    setenv("MIROLAN_ACP", value, 1);
  }
  ~ScopedAcp() {
    if (had_) setenv("MIROLAN_ACP", old_.c_str(), 1); else unsetenv("MIROLAN_ACP");
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(Text, Utf8AndWideConvertBothWays) {
  // Each text, including the empty one and a four-byte UTF-8 character, must come back unchanged
  // after a round trip.
  for (const char* text : {"", "abc", "安装失败，请重试", "a\U0001F600z"}) {
    EXPECT_EQ(utils::WideToUtf8(utils::Utf8ToWide(text)), text);
  }
  EXPECT_EQ(utils::Utf8ToWide("中文"), L"中文");
  // An invalid UTF-8 byte becomes the replacement character U+FFFD.
  EXPECT_EQ(utils::Utf8ToWide("a\xFF"), L"a\xFFFD");
}

TEST(Text, AnsiConversionsUseTheCodePageSetting) {
  ScopedAcp acp("GBK");
  EXPECT_EQ(utils::WideToAnsi(L"中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(utils::Utf8ToAnsi("下载 中文.exe"), "\xCF\xC2\xD4\xD8 \xD6\xD0\xCE\xC4.exe");
  EXPECT_EQ(utils::AnsiToUtf8("\xD6\xD0\xCE\xC4"), "中文");
  EXPECT_EQ(utils::AnsiToWide("\xD6\xD0\xCE\xC4"), L"中文");
  // A character the code page cannot encode becomes '?'.
  EXPECT_EQ(utils::Utf8ToAnsi("a\U0001F600"), "a?");
  EXPECT_EQ(utils::Utf8ToAnsi("plain ascii"), "plain ascii");
}

TEST(Text, ContainsNoCaseFoldsOnlyAsciiLetters) {
  struct Case { std::string text, part; bool found; };
  const Case cases[] = {
      {"Hello World", "WORLD", true},
      {"Hello World", "o w", true},
      {"Hello", "", true},
      {"", "", true},
      {"", "a", false},
      {"abc", "abcd", false},
      {"Kaspersky Anti-Virus", "kaspersky", true},
      {"ÄBC", "äbc", false},  // non-ASCII letters are compared exactly
      {"ÄBC", "Äbc", true},
      {"[at]", "{AT}", false},  // no folding of the bytes beside the letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::ContainsNoCase(c.text, c.part), c.found) << c.text << " / " << c.part;
    EXPECT_EQ(utils::ContainsNoCase(utils::Utf8ToWide(c.text), utils::Utf8ToWide(c.part)), c.found)
        << c.text << " / " << c.part;
  }
  // The dotted capital I U+0130 does not match 'i': only ASCII letters fold.
  EXPECT_FALSE(utils::ContainsNoCase(std::wstring(L"\u0130"), std::wstring(L"i")));
}

TEST(Text, ReplaceAllResumesAfterTheInsertedText) {
  struct Case { std::string text, from, to, out; };
  const Case cases[] = {
      {"a.exe", ".exe", "_", "a_"},
      {"aaa", "a", "aa", "aaaaaa"},  // the inserted text is not searched again
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"xyx", "x", "", "y"},
      {"abc", "d", "e", "abc"},
      {"", "a", "b", ""},
      {"abab", "ab", "ba", "baba"},
      {"\\a\\", "\\", "\\\\", "\\\\a\\\\"},
      {"abc", "", "x", "abc"},  // an empty pattern changes nothing (and does not hang)
  };
  for (const auto& c : cases) {
    // Matches are replaced left to right without overlap and the search resumes after the inserted
    // text: "aaa" with "aa" gives "b" plus the leftover "a", and "aaa" with "a" to "aa" gives six
    // a's, not an endless loop.
    EXPECT_EQ(utils::ReplaceAll(c.text, c.from, c.to), c.out) << c.text;
    EXPECT_EQ(utils::ReplaceAll(utils::Utf8ToWide(c.text), utils::Utf8ToWide(c.from),
                                utils::Utf8ToWide(c.to)),
              utils::Utf8ToWide(c.out))
        << c.text;
  }
  EXPECT_EQ(utils::ReplaceAll(std::wstring(L"路径\\文件"), L"\\", L"/"), L"路径/文件");
}

TEST(Text, ExeNamePrefixReplacesLowerCaseExeOnly) {
  struct Case { std::wstring in, out; };
  const Case cases[] = {
      {L"MirolanStore.exe", L"MirolanStore_"},
      {L"MirolanInstaller.exe", L"MirolanInstaller_"},
      {L"dxdiag.exe", L"dxdiag_"},
      {L"SETUP.EXE", L"SETUP.EXE"},
      {L"a.exe.exe", L"a__"},
      {L"setup.exe.bak", L"setup_.bak"},
      {L"noext", L"noext"},
      {L"", L""},
  };
  // Each lowercase ".exe" is replaced wherever it occurs, so "a.exe.exe" gives "a__" and
  // "setup.exe.bak" gives "setup_.bak", while uppercase ".EXE" is left as it is.
  for (const auto& c : cases) EXPECT_EQ(utils::ExeNamePrefix(c.in), c.out);
}

}  // namespace
