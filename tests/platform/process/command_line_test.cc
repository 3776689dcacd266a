/*
 * Checks how wide Windows-style command lines are split and built. SplitCommandLine treats the
 * first token as a program name with rules of its own, while SplitArguments parses arguments only.
 * QuoteArgument, JoinArguments and JoinCommandLine build lines that must split back into the same
 * vectors. Table cases pin exact results, and the round trips over fixed awkward strings and
 * random ones tie quoting and splitting together, so a change to either side has to keep the
 * other.
 */
#include "platform/process/command_line.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/base/wide.h"
#include "platform/process/self_process.h"

namespace {

using platform::JoinArguments;
using platform::JoinCommandLine;
using platform::QuoteArgument;
using platform::SplitArguments;
using platform::SplitCommandLine;
using Args = std::vector<std::wstring>;

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  struct Case {
    std::wstring line;
    Args args;
  };
  // Backslashes are literal unless a quote follows them. In a\\\"b, three backslashes before a
  // quote give one backslash and a literal quote: a\"b. In a\\\\"b c", four backslashes give two,
  // and the quote opens a quoted part, so the result is a\\b c. Blanks before the program name
  // give an empty name.
  const Case cases[] = {
      {LR"(test.exe "abc" d e)", {L"test.exe", L"abc", L"d", L"e"}},
      {LR"(test.exe a\\\\b d"e f"g h)", {L"test.exe", LR"(a\\\\b)", L"de fg", L"h"}},
      {LR"(test.exe a\\\"b c d)", {L"test.exe", LR"(a\"b)", L"c", L"d"}},
      {LR"(test.exe a\\\\"b c" d e)", {L"test.exe", LR"(a\\b c)", L"d", L"e"}},
      // Two quotes inside a quoted part: a literal quote, and the part ends.
      {LR"(test.exe a"b"" c d)", {L"test.exe", LR"(ab")", L"c", L"d"}},
      {LR"(test.exe "a""b c")", {L"test.exe", LR"(a"b)", L"c"}},
      {LR"(p "")", {L"p", L""}},
      {LR"(p "" "")", {L"p", L"", L""}},
      {LR"(p """)", {L"p", LR"(")"}},
      {LR"(p """")", {L"p", LR"(")"}},
      {LR"(p """""")", {L"p", LR"("")"}},
      {LR"(p a"  "b)", {L"p", L"a  b"}},
      {LR"(p \\server\share)", {L"p", LR"(\\server\share)"}},
      {LR"(p "trailing\\")", {L"p", LR"(trailing\)"}},
      {LR"(p "unterminated arg)", {L"p", L"unterminated arg"}},
      {L"p\targ1\t  arg2 ", {L"p", L"arg1", L"arg2"}},
      {L"p    ", {L"p"}},
      // The program name: backslashes are plain, it ends at the next quote or blank.
      {LR"("C:\Program Files\x.exe" arg)", {LR"(C:\Program Files\x.exe)", L"arg"}},
      {LR"("a\"b c)", {LR"(a\)", L"b", L"c"}},
      {LR"("prog"next arg)", {L"prog", L"next", L"arg"}},
      {LR"(C:\a\"b" c)", {LR"(C:\a\"b")", L"c"}},
      {L"  x y", {L"", L"x", L"y"}},
      {L"\"\"", {L""}},
      {L"p \u4E2D\u6587 \"\u8DEF \u5F84\"", {L"p", L"\u4E2D\u6587", L"\u8DEF \u5F84"}},
  };
  // The wide line is turned into UTF-8 only for the failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << platform::WideToUtf8(c.line);
  }
}

TEST(SplitCommandLine, EmptyLineGivesOwnPath) {
  const Args args = SplitCommandLine(L"");
  ASSERT_EQ(args.size(), 1u);
  // A line with nothing in it yields this executable's own path as the program name.
  EXPECT_EQ(args[0], platform::WideFromPath(platform::SelfExePath()));
}

TEST(SplitArguments, HasNoProgramName) {
  EXPECT_EQ(SplitArguments(L""), Args{});
  // Blanks alone give no arguments at all, not one empty argument.
  EXPECT_EQ(SplitArguments(L"   "), Args{});
  EXPECT_EQ(SplitArguments(LR"("a b" c)"), (Args{L"a b", L"c"}));
  // The parameter builder of the installer doubles backslashes inside quotes: they stay doubled.
  EXPECT_EQ(SplitArguments(LR"(--from "C:\\a b" --silent "" )"),
            (Args{L"--from", LR"(C:\\a b)", L"--silent", L""}));
  EXPECT_EQ(SplitArguments(LR"(--x "say \"hi\"")"), (Args{L"--x", LR"(say "hi")"}));
}

TEST(QuoteArgument, QuotesOnlyWhenNeeded) {
  struct Case {
    std::wstring in, out;
  };
  const Case cases[] = {
      {L"", LR"("")"},
      {L"a", L"a"},
      {LR"(a\b)", LR"(a\b)"},
      {L"a b", LR"("a b")"},
      {L"a\tb", L"\"a\tb\""},
      {LR"(a"b)", LR"("a\"b")"},
      {LR"(a\ b)", LR"("a\ b")"},
      {LR"(a b\)", LR"("a b\\")"},
      {LR"(a\"b)", LR"("a\\\"b")"},
      {L"\u4E2D\u6587", L"\u4E2D\u6587"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArgument(c.in), c.out) << platform::WideToUtf8(c.in);
}

// Chosen around empty parts, blanks, quotes and runs of backslashes, including ones at the end,
// where quoting is easiest to get wrong.
Args AwkwardArguments() {
  return {L"",        L" ",         L"a b",      L"\"",        L"\\",          LR"(a\\b)",
          L"ends\\",  L"ends\\\\",  L"tab\there", L"\\\"",     L"--x=\"y z\"", L"\u4E2D\u6587 \u8DEF\u5F84",
          L"\"\"",    L"\"\"\"",    L"a\"\"b",    L"\\\\\"\\\\", L"trailing ",  L" leading"};
}

TEST(QuoteArgument, RoundTripsAwkwardArguments) {
  const Args args = AwkwardArguments();
  EXPECT_EQ(SplitArguments(JoinArguments(args)), args);
  for (const auto& a : args) EXPECT_EQ(SplitArguments(QuoteArgument(a)), Args{a}) << platform::WideToUtf8(a);

  Args whole = {L"C:\\Program Files\\Zorvane\\Setup.exe"};
  whole.insert(whole.end(), args.begin(), args.end());
  // A program name with blanks is joined in front, and the whole split must give back the name
  // followed by every argument.
  EXPECT_EQ(SplitCommandLine(JoinCommandLine(whole[0], args)), whole);
}

TEST(QuoteArgument, RoundTripsRandomArguments) {
  const wchar_t alphabet[] = {L'a', L' ', L'\t', L'"', L'\\', L'\u4E2D'};
  // A fixed seed makes any failure repeat. Each round makes zero to three arguments of up to seven
  // characters from six characters that matter to quoting.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    Args args(rng() % 4);
    for (auto& a : args) {
      const size_t n = rng() % 8;
      for (size_t i = 0; i < n; ++i) a.push_back(alphabet[rng() % std::size(alphabet)]);
    }
    ASSERT_EQ(SplitArguments(JoinArguments(args)), args) << platform::WideToUtf8(JoinArguments(args));
  }
}

TEST(JoinCommandLine, QuotesTheProgramNameWhenNeeded) {
  EXPECT_EQ(JoinCommandLine(L"p", {}), L"p");
  // An empty program name is quoted; a bare empty line would instead split to this executable's
  // path.
  EXPECT_EQ(JoinCommandLine(L"", {}), L"\"\"");
  // Backslashes in a program name are plain, so the trailing one is not doubled: the line is "a
  // b\" x, and the split ends the name at the quote.
  EXPECT_EQ(JoinCommandLine(L"a b\\", {L"x"}), L"\"a b\\\" x");
  EXPECT_EQ(SplitCommandLine(JoinCommandLine(L"a b\\", {L"x"})), (Args{L"a b\\", L"x"}));
}

}  // namespace
