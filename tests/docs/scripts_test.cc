// The tree's scripts refuse, in their first line and before they install or build anything,
// what they cannot work with: a clone's path that CMake or Ninja cannot take, and a count of
// jobs that is no count. Each case runs a copy of the scripts in a folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Copies the scripts that refuse (and what they source) into `clone`/scripts.
bool CopyScripts(const fs::path& clone) {
  std::error_code ec;
  fs::create_directories(clone / "scripts", ec);
  for (const char* name : {"test", "demo", "clone-path.sh"}) {
    fs::copy_file(fs::path(MIROLAN_SOURCE_DIR) / "scripts" / name, clone / "scripts" / name, ec);
    if (ec) return false;
  }
  return true;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(Scripts, AClonePathThatCMakeCannotTakeIsRefusedFirst) {
  const test_support::TempDir dir("scripts-path");
  ASSERT_FALSE(dir.path().empty()) << dir.error();
  struct Case {
    const char* folder;  // the clone's folder name
    const char* named;   // how the refusal names the character
    const char* limit;
  };
  const Case cases[] = {
      {"my\"clone", "a double quote (\")", "CMake cannot take it"},
      {"my;clone", "a semicolon (;)", "CMake cannot take it"},
      {"my\\clone", "a backslash (\\)", "CMake cannot take it"},
      {"my\nclone", "a line break", "CMake cannot take it"},
      {"my|clone", "a vertical bar (|)", "the Ninja build files CMake writes cannot take it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const fs::path clone = dir.path() / c.folder;
    ASSERT_TRUE(CopyScripts(clone));
    for (const char* script : {"scripts/test", "scripts/demo"}) {
      SCOPED_TRACE(script);
      const test_support::CapturedRun run =
          test_support::RunCaptured({"/bin/bash", (clone / script).string()}, dir.path());
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_EQ(run.out, "");
      const std::string line = FirstLine(run.err);
      EXPECT_TRUE(line.starts_with(std::string(script) + ": the clone's path holds " + c.named))
          << run.err;
      EXPECT_NE(line.find(c.limit), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line only:\n" << run.err;
    }
    std::error_code ec;
    fs::remove_all(clone, ec);
  }
}

// A path with blanks, punctuation CMake takes and non-ASCII letters passes the check; the
// counts of jobs are checked next, each named when it is no whole number of at least 1.
TEST(Scripts, TestRefusesACountOfJobsThatIsNoCount) {
  const test_support::TempDir dir("scripts-jobs");
  ASSERT_FALSE(dir.path().empty()) << dir.error();
  const fs::path clone = dir.path() / "a clone #1 (de l'été) [x]";
  ASSERT_TRUE(CopyScripts(clone));
  for (const char* name : {"CTEST_PARALLEL_LEVEL", "CMAKE_BUILD_PARALLEL_LEVEL"}) {
    for (const char* value : {"0", "many", "-2", "4x"}) {
      SCOPED_TRACE(std::string(name) + "=" + value);
      const test_support::ScopedEnv setting(name, value);
      const test_support::CapturedRun run =
          test_support::RunCaptured({"/bin/bash", (clone / "scripts/test").string()}, dir.path());
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_EQ(run.err, "scripts/test: " + std::string(name) + "=" + value +
                             " is not a count of jobs (a whole number of at least 1)\n");
    }
  }
}

}  // namespace
