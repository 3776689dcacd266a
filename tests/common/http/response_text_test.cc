#include "common/http/response_text.h"

#include <gtest/gtest.h>

#include "tests/support/test_util/scoped_env.h"

namespace http {
namespace {

using test_support::ScopedEnv;

TEST(ResponseTextTest, Utf8CharsetDecodesUtf8InAnyLetterCase) {
  ScopedEnv acp("MIROLAN_ACP", "GBK");
  EXPECT_EQ(DecodeResponseText("\xE4\xB8\xAD", L"UTF-8"), L"\u4E2D");
  EXPECT_EQ(DecodeResponseText("\xE4\xB8\xAD", L"utf-8; x"), L"\u4E2D");
}

TEST(ResponseTextTest, OtherCharsetsDecodeWithTheAnsiCodePage) {
  ScopedEnv acp("MIROLAN_ACP", "GBK");
  EXPECT_EQ(DecodeResponseText("\xD6\xD0\xCE\xC4", L"gbk"), L"\u4E2D\u6587");
  EXPECT_EQ(DecodeResponseText("\xD6\xD0", L"iso-8859-1"), L"\u4E2D");
}

TEST(ResponseTextTest, TextEndsAtFirstZeroCharacter) {
  EXPECT_EQ(DecodeResponseText(std::string("ab\0cd", 5), L"utf-8"), L"ab");
}

TEST(ResponseTextTest, InvalidBytesNeverEmptyTheText) {
  ScopedEnv acp("MIROLAN_ACP", "GBK");
  const std::wstring text = DecodeResponseText("a\xFF", L"gbk");
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[0], L'a');
}

}  // namespace
}  // namespace http
