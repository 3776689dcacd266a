#include "common/http/text_match.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(TextMatchTest, RegexMatchAll_CollectsFirstGroupsWithoutCaseDuplicates) {
  const std::wstring headers =
      L"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie:\tB=2\r\nSet-Cookie: A=1\r\n\r\n";
  std::vector<std::wstring> out{L"stale"};
  ASSERT_TRUE(RegexMatchAll(L"Set-Cookie:[ \\t]*(.+?)(?:\\r\\n|\\r|\\n)", headers, out));
  EXPECT_EQ(out, (std::vector<std::wstring>{L"a=1", L"B=2"}));
}

TEST(TextMatchTest, RegexMatchAll_LetterCaseOfPatternCounts) {
  std::vector<std::wstring> out;
  ASSERT_TRUE(RegexMatchAll(L"Content-Length: ([0-9]+)", L"content-length: 12\r\n", out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(RegexMatchAll(L"Content-Length: ([0-9]+)", L"Content-Length: 12\r\n", out));
  EXPECT_EQ(out, (std::vector<std::wstring>{L"12"}));
}

TEST(TextMatchTest, RegexMatchAll_FalseForEmptyInputsAndBadPattern) {
  std::vector<std::wstring> out{L"stale"};
  EXPECT_FALSE(RegexMatchAll(L"", L"text", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(RegexMatchAll(L"(a)", L"", out));
  EXPECT_FALSE(RegexMatchAll(L"(unclosed", L"text", out));
  EXPECT_TRUE(RegexMatchAll(L"(zzz)", L"text", out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(RegexMatchAll(L"text", L"text", out));  // no group: nothing collected
  EXPECT_TRUE(out.empty());
}

TEST(TextMatchTest, TrimWide_Table) {
  const std::tuple<const wchar_t*, const wchar_t*, const wchar_t*> cases[] = {
      {L"  a b  ", L" ", L"a b"},
      {L"\r\n x\t\r\n", L" \t\r\n", L"x"},
      {L"     ", L" ", L""},
      {L"", L" ", L""},
      {L"abc", L"", L"abc"},
      {L";a;", L";", L"a"},
  };
  for (const auto& [text, set, expected] : cases) EXPECT_EQ(TrimWide(text, set), expected);
}

}  // namespace
}  // namespace http
