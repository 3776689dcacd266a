// What start-up answers before it runs: --help, --version and unknown options, over command
// lines the installer is really given (Windows switches, options of the other product programs,
// the self-update child's own line).
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/env/build_version.h"
#include "src/boot/command_line_check.h"
#include "src/boot/exit_code_text.h"
#include "src/global_config/global_config.h"

namespace mirolan {
namespace {

TEST(CommandLineCheck, HelpSaysWhatTheSilentSwitchDoes) {
  GlobalConfig config({"MirolanInstaller.exe", "--help"}, "/nonexistent/MirolanInstaller.exe");
  std::ostringstream out, err;
  ASSERT_EQ(CheckCommandLine(config.cmd_parser(), out, err), 0);
  EXPECT_NE(out.str().find("  /S                       as --mode=1 (the window that starts by "
                           "itself), whatever --mode says\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("silent, as --mode=2"), std::string::npos);
  EXPECT_NE(out.str().find("  9    an expected file did not appear, or the install was cancelled"),
            std::string::npos);
}

TEST(CommandLineCheck, AnswersHelpAndVersionRefusesUnknownOptionsAndLetsTheRestRun) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;  // nullopt: the run goes on
    std::string out;          // standard output holds it
    std::string err;          // standard error is exactly it
  };
  const std::string unknown_tail = "; see MirolanInstaller.exe --help\n";
  const Case cases[] = {
      {{}, std::nullopt, "", ""},
      {{"/S"}, std::nullopt, "", ""},
      {{"/s", "--full-install=1"}, std::nullopt, "", ""},
      {{"--mode=2", "--disable-self-update=1", "--full-install=1"}, std::nullopt, "", ""},
      {{"--mode", "2", "--force-channel", "9"}, std::nullopt, "", ""},
      {{"--disable-self-update", "1"}, std::nullopt, "", ""},  // the self-update child's line
      // A word is ignored as ever, and said to be.
      {{"--from-source={\"channel_id\":7}", "extra-word"}, std::nullopt, "",
       "MirolanInstaller.exe: ignoring 'extra-word': not an option (options are --name=value or "
       "--name value, the only switch is /S; see MirolanInstaller.exe --help)\n"},
      {{"--mode=2", "extra", "/s", "more"}, std::nullopt, "",
       "MirolanInstaller.exe: ignoring 'extra': not an option (options are --name=value or "
       "--name value, the only switch is /S; see MirolanInstaller.exe --help)\n"
       "MirolanInstaller.exe: ignoring 'more': not an option (options are --name=value or "
       "--name value, the only switch is /S; see MirolanInstaller.exe --help)\n"},
      {{"--from-source=not json"}, std::nullopt, "", ""},  // said at start-up, then ignored
      {{"--force-channel=18446744073709551615"}, std::nullopt, "", ""},
      {{"--help"}, 0, "Usage: MirolanInstaller.exe [options]", ""},
      {{"-h"}, 0, "  --from-source=JSON", ""},
      {{"--mode=2", "--frob", "--help"}, 0, "Exit codes:", ""},
      {{"--version"}, 0, "MirolanInstaller.exe " + std::string(kBuildVersion) + "\n", ""},
      {{"--frob"}, kUsageErrorCode, "", "MirolanInstaller.exe: unknown option '--frob'" + unknown_tail},
      {{"--mode=2", "--frob=1", "--other"}, kUsageErrorCode, "",
       "MirolanInstaller.exe: unknown option '--frob'" + unknown_tail},
      {{"-x"}, kUsageErrorCode, "", "MirolanInstaller.exe: unknown option '-x'" + unknown_tail},
      // Values an option refuses are named too, instead of leaving the option unset unseen.
      {{"--mode"}, kUsageErrorCode, "",
       "MirolanInstaller.exe: option --mode needs a value" + unknown_tail},
      {{"--mode=abc"}, kUsageErrorCode, "",
       "MirolanInstaller.exe: invalid value 'abc' for option --mode" + unknown_tail},
      {{"/S", "--force-channel=xyz", "--mode="}, kUsageErrorCode, "",
       "MirolanInstaller.exe: invalid value 'xyz' for option --force-channel" + unknown_tail},
      {{"--disable-self-update", "\"1\""}, kUsageErrorCode, "",
       "MirolanInstaller.exe: invalid value '\"1\"' for option --disable-self-update" +
           unknown_tail},
      {{"--force-channel=18446744073709551616"}, kUsageErrorCode, "",
       "MirolanInstaller.exe: invalid value '18446744073709551616' for option --force-channel" +
           unknown_tail},
      {{"--mode=x", "--frob"}, kUsageErrorCode, "",
       "MirolanInstaller.exe: unknown option '--frob'" + unknown_tail},  // unknown first
      {{"--mode=x", "--help"}, 0, "Usage: MirolanInstaller.exe [options]", ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> argv = {"MirolanInstaller.exe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    GlobalConfig config(argv, "/nonexistent/MirolanInstaller.exe");
    std::ostringstream out, err;
    EXPECT_EQ(CheckCommandLine(config.cmd_parser(), out, err), c.code);
    EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
    if (!c.code) {
      EXPECT_TRUE(out.str().empty());
    }
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(ExitCodeText, EveryCodeHasItsMeaningAndTheLineNamesTheLog) {
  EXPECT_EQ(ExitCodeMeaning(5), "extraction failed");
  EXPECT_EQ(ExitCodeMeaning(7), "MD5 mismatch of a downloaded component");
  EXPECT_EQ(ExitCodeMeaning(42), "unknown error");
  EXPECT_NE(ExitCodeMeaning(69), "unknown error");
  for (int code = 1; code <= 9; ++code) EXPECT_NE(ExitCodeMeaning(code), "unknown error") << code;
  EXPECT_EQ(FailedRunLine(2, "/tmp/Zorvane/Mirolan/mirolan_install.log"),
            "MirolanInstaller.exe: failed with exit code 2 (a download failed over both "
            "transports); log: /tmp/Zorvane/Mirolan/mirolan_install.log");
  // 101 is recorded and reported, never the process's exit code: it is not in the list of
  // exit codes, and the line that names it says the process exits with 0.
  EXPECT_EQ(ExitCodeList().find("  101  "), std::string::npos) << ExitCodeList();
  EXPECT_NE(ExitCodeList().find("Error 101 (another installer runs) is recorded and reported; "
                                "that process exits with 0."),
            std::string::npos)
      << ExitCodeList();
  EXPECT_EQ(ExitCodeMeaning(101), "another installer runs");
  // A cancel from the window or the store ends with 9 as well.
  EXPECT_EQ(ExitCodeMeaning(9), "an expected file did not appear, or the install was cancelled");
  EXPECT_NE(ExitCodeMeaning(73), "unknown error");
  EXPECT_EQ(FailedRunLine(7, ""), "MirolanInstaller.exe: failed with exit code 7 (MD5 mismatch "
                                  "of a downloaded component); no log was written");
  // A cause found besides the code stands before the log.
  EXPECT_EQ(FailedRunLine(2, "/l.log", "the disk holding /d is full: no space left"),
            "MirolanInstaller.exe: failed with exit code 2 (a download failed over both "
            "transports): the disk holding /d is full: no space left; log: /l.log");
}

}  // namespace
}  // namespace mirolan
