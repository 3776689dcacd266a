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
      {{"--disable-self-update", "\"1\""}, std::nullopt, "", ""},  // a bad value only unsets
      {{"--from-source={\"channel_id\":7}", "extra-word"}, std::nullopt, "", ""},
      {{"--mode"}, std::nullopt, "", ""},  // a missing value only unsets
      {{"--help"}, 0, "Usage: MirolanInstaller.exe [options]", ""},
      {{"-h"}, 0, "  --from-source=JSON", ""},
      {{"--mode=2", "--frob", "--help"}, 0, "Exit codes:", ""},
      {{"--version"}, 0, "MirolanInstaller.exe " + std::string(kBuildVersion) + "\n", ""},
      {{"--frob"}, kUsageErrorCode, "", "MirolanInstaller.exe: unknown option '--frob'" + unknown_tail},
      {{"--mode=2", "--frob=1", "--other"}, kUsageErrorCode, "",
       "MirolanInstaller.exe: unknown option '--frob'" + unknown_tail},
      {{"-x"}, kUsageErrorCode, "", "MirolanInstaller.exe: unknown option '-x'" + unknown_tail},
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
  EXPECT_NE(ExitCodeList().find("  101  another installer runs"), std::string::npos);
}

}  // namespace
}  // namespace mirolan
