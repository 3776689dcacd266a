/*
 * Checks that QuoteArgument wraps a value in double quotes followed by one space, doubling each
 * backslash and escaping each quote while keeping blanks, tabs and non-ASCII text as they are, and
 * that BuildCommandLine writes every map entry as "--key" plus its quoted value, in the map's
 * order.
 */
#include "common/utils/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, QuoteArgumentEscapesBackslashesThenQuotes) {
  struct Case { std::string value; std::wstring quoted; };
  const Case cases[] = {
      {R"(C:\a b)", LR"("C:\\a b" )"},
      {R"(say "hi")", LR"("say \"hi\"" )"},
      {R"(\")", LR"("\\\"" )"},
      {"", LR"("" )"},
      {"1002", LR"("1002" )"},
      {R"(a\)", LR"("a\\" )"},
      {"mirolan://install?app=中文&x=1", L"\"mirolan://install?app=中文&x=1\" "},
      {"two  blanks\ttab", L"\"two  blanks\ttab\" "},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::QuoteArgument(c.value), c.quoted) << c.value;
}

TEST(CommandLine, BuildCommandLineWritesKeysInByteOrder) {
  std::map<std::string, std::string> switches;
  switches["silent"] = "";
  switches["from"] = "1002";
  // An uppercase Z (0x5A) sorts before every lowercase letter in std::map's byte order, so --Zeta
  // comes first.
  switches["Zeta"] = "z";
  switches["disable-self-update"] = "1";
  EXPECT_EQ(utils::BuildCommandLine(switches),
            LR"(--Zeta "z" --disable-self-update "1" --from "1002" --silent "" )");
}

TEST(CommandLine, BuildCommandLineExamples) {
  // No switches give an empty string, with no trailing space.
  EXPECT_EQ(utils::BuildCommandLine({}), L"");
  EXPECT_EQ(utils::BuildCommandLine({{"from", "1002"}, {"silent", ""}}), LR"(--from "1002" --silent "" )");
  EXPECT_EQ(utils::BuildCommandLine({{"disable-self-update", "1"}}), LR"(--disable-self-update "1" )");
  EXPECT_EQ(utils::BuildCommandLine({{"path", R"(C:\Program Files\x "y")"}}),
            LR"(--path "C:\\Program Files\\x \"y\"" )");
}

}  // namespace
