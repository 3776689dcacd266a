/*
 * Tests conversion between wide text and the ANSI code page, the character set named by
 * MIROLAN_ACP or else by the locale. The in-process tests set the variable through ScopedAcp. The
 * locale defaults are checked by starting the probe program with an exact environment and reading
 * its two printed lines: the set's name and the hexadecimal bytes of "中文".
 */
#include "platform/text/ansi_code_page.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sets MIROLAN_ACP for one test and puts the previous value back.
class ScopedAcp {
 public:
  explicit ScopedAcp(const char* value) {
    // The old value is copied, because the pointer getenv returns may not survive the setenv
    // below.
    if (const char* old = std::getenv("MIROLAN_ACP")) old_ = old, had_ = true;
    if (value) setenv("MIROLAN_ACP", value, 1); else unsetenv("MIROLAN_ACP");
  }
  ~ScopedAcp() {
    if (had_) setenv("MIROLAN_ACP", old_.c_str(), 1); else unsetenv("MIROLAN_ACP");
  }

 private:
  std::string old_;
  // Tells an unset variable apart from one set to empty, so the destructor unsets rather than
  // restoring an empty value.
  bool had_ = false;
};

TEST(AnsiCodePage, GbkGivesGbkBytesAndBack) {
  ScopedAcp acp("GBK");
  EXPECT_EQ(platform::AnsiCodePageName(), "GBK");
  EXPECT_FALSE(platform::AnsiCodePageIsUtf8());
  EXPECT_EQ(platform::WideToAnsi(L"安装中文 abc"), "\xB0\xB2\xD7\xB0\xD6\xD0\xCE\xC4 abc");
  EXPECT_EQ(platform::AnsiToWide("\xB0\xB2\xD7\xB0\xD6\xD0\xCE\xC4 abc"), L"安装中文 abc");
  EXPECT_EQ(platform::WideToAnsi(L""), "");
  EXPECT_EQ(platform::AnsiToWide(""), L"");
}

TEST(AnsiCodePage, UnconvertibleCharactersBecomeQuestionMarks) {
  struct Case { const char* acp; std::wstring in; std::string out; };
  const Case cases[] = {
      {"GBK", L"a\U0001F600b", "a?b"},                   // no emoji in GBK
      {"GBK", L"\U0001F600\U0001F600", "??"},
      {"GBK", L"中\x0E01文", "\xD6\xD0?\xCE\xC4"},        // Thai is not in GBK
      {"ANSI_X3.4-1968", L"caf\u00e9", "caf?"},
      {"CP1252", L"caf\u00e9 \u4e2d", "caf\xE9 ?"},
      {"GBK", std::wstring(1, wchar_t(0xD800)) + L"x", "?x"},  // a lone surrogate is no character
  };
  for (const auto& c : cases) {
    ScopedAcp acp(c.acp);
    EXPECT_EQ(platform::WideToAnsi(c.in), c.out) << c.acp;
  }
}

// Bytes that do not decode are replaced, not skipped: by a single '?' in legacy sets, also for a
// lead byte cut off at the end, and by U+FFFD under UTF-8.
TEST(AnsiCodePage, InvalidBytesAreReplacedNotDropped) {
  struct Case { const char* acp; std::string in; std::wstring out; };
  const Case cases[] = {
      {"GBK", "a\xFF" "b", L"a?b"},
      {"GBK", "\xD6\xD0\xCE", L"中?"},  // cut off in the middle of a character
      {"ANSI_X3.4-1968", "x\x80y", L"x?y"},
      {"UTF-8", "a\xFF" "b", L"a\xFFFD" L"b"},
  };
  for (const auto& c : cases) {
    ScopedAcp acp(c.acp);
    EXPECT_EQ(platform::AnsiToWide(c.in), c.out) << c.acp;
  }
}

TEST(AnsiCodePage, Utf8AndUnknownSetsPassUtf8Through) {
  // An unknown set name behaves as UTF-8, so text passes through unchanged in both directions.
  for (const char* name : {"UTF-8", "utf8", "NO-SUCH-CHARSET"}) {
    ScopedAcp acp(name);
    EXPECT_EQ(platform::WideToAnsi(L"中文\U0001F600"), "中文\U0001F600") << name;
    EXPECT_EQ(platform::AnsiToWide("中文"), L"中文") << name;
  }
  ScopedAcp acp("utf8");
  EXPECT_TRUE(platform::AnsiCodePageIsUtf8());
}

TEST(AnsiCodePage, LongTextsConvertWhole) {
  ScopedAcp acp("GBK");
  std::wstring text;
  // Indices 0, 3, ..., 49998 give 16667 CJK characters among 50000, and the round trip must return
  // every one of them.
  for (int i = 0; i < 50000; ++i) text += (i % 3 == 0) ? L"中" : L"a";
  const std::string ansi = platform::WideToAnsi(text);
  EXPECT_EQ(platform::AnsiToWide(ansi), text);
}

// Runs the probe with exactly `env` and returns its two output lines.
std::vector<std::string> Probe(std::vector<std::string> env) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char path[] = ANSI_PROBE_PATH;
  char* argv[] = {path, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, path, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end before reading; while it stayed open the read loop would never
  // see end of file.
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> lines;
  // Splits on newlines and drops anything after the last one, so the probe's two
  // newline-terminated lines give a size of 2.
  for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(out.substr(pos, nl - pos));
  return lines;
}

TEST(AnsiCodePage, DefaultsToTheLocaleCharacterSet) {
  struct Case { std::vector<std::string> env; std::string name; std::string bytes; };
  // LC_ALL and LC_CTYPE each outrank LANG, and a modifier after '@' is dropped. With no locale at
  // all the set is ANSI_X3.4-1968, where both characters turn into 3F ('?'), and MIROLAN_ACP
  // overrides the locale.
  const Case cases[] = {
      {{"LANG=C.UTF-8"}, "UTF-8", "E4B8ADE69687"},
      {{"LANG=zh_CN.GBK"}, "GBK", "D6D0CEC4"},  // not installed: the set named in it
      {{"LC_ALL=zh_CN.GB18030@x", "LANG=C.UTF-8"}, "GB18030", "D6D0CEC4"},
      {{"LC_CTYPE=C.UTF-8", "LANG=zh_CN.GBK"}, "UTF-8", "E4B8ADE69687"},
      {{"LANG=C"}, "ANSI_X3.4-1968", "3F3F"},
      {{}, "ANSI_X3.4-1968", "3F3F"},
      {{"LANG=C.UTF-8", "MIROLAN_ACP=CP936"}, "CP936", "D6D0CEC4"},
  };
  for (const auto& c : cases) {
    auto lines = Probe(c.env);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.name) << c.env.size();
    EXPECT_EQ(lines[1], c.bytes) << c.name;
  }
}

}  // namespace
