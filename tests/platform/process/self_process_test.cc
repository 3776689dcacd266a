/*
 * Checks that the process's own argument vector and executable path can be read before main runs,
 * and that the elevation check follows the effective user id. A global object reads both values
 * during static initialisation, and the first test compares them with reads made later. The second
 * test starts the child helper in selfargv mode, and that helper writes what it read before its
 * own main.
 */
#include "platform/process/self_process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The installer parses its command line from a global object's constructor; these are read
// the same way, before main.
struct EarlyReader {
  std::vector<std::string> argv = platform::SelfArgv();
  std::filesystem::path exe = platform::SelfExePath();
};
// Its initialiser runs before any test, so the reads happen at the same stage as the installer's
// global parser.
const EarlyReader early;

TEST(SelfProcess, AvailableDuringStaticInitialisation) {
  ASSERT_FALSE(early.argv.empty());
  EXPECT_EQ(early.exe.filename(), "platform_process_tests");
  EXPECT_TRUE(early.exe.is_absolute());
  EXPECT_EQ(early.argv, platform::SelfArgv());
  EXPECT_EQ(early.exe, platform::SelfExePath());
}

TEST(SelfProcess, ChildReadsItsArgumentsBeforeMain) {
  proc_test::TempDir dir;
  const fs::path out = dir.path() / "argv.bin";
  platform::LaunchOptions o;
  o.program = proc_test::ChildProgram();
  o.argv0 = "started-as";
  o.arguments = {"selfargv", out.string(), "", "two words", "\xE4\xB8\xAD\xE6\x96\x87", "-x"};
  platform::Process p;
  ASSERT_EQ(p.Start(o), 0u);
  ASSERT_TRUE(p.Wait());
  ASSERT_EQ(p.ExitCode(), 0u);
  // The child writes argv0 first and ends every entry with a zero byte, so the empty argument
  // shows up as a lone zero byte.
  std::string expected = o.argv0 + '\0';
  for (const auto& a : o.arguments) expected += a + '\0';
  EXPECT_EQ(proc_test::ReadFile(out), expected);
}

TEST(SelfProcess, ElevatedMeansEffectiveRoot) { EXPECT_EQ(platform::IsProcessElevated(), ::geteuid() == 0); }

}  // namespace
