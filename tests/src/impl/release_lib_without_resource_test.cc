// A program that carries no archive library: ReleaseLib writes nothing and the file wait
// reports the missing "7za.dll" with code 9.
#include <gtest/gtest.h>

#include "tests/src/impl/impl_test_env.h"
#include "tests/src/impl/test_engine.h"

namespace impl_test {
namespace {

using NoResourceTest = MachineTest;

TEST_F(NoResourceTest, ReleaseLib_MissingResourceEndsWithCode9AfterTheWait) {
  TestEngine engine(config_);
  EXPECT_FALSE(engine.ReleaseLib());
  EXPECT_EQ(engine.sleeps.size(), 5u);
  const ErrorRecord error = run().error_record();
  EXPECT_EQ(error.error_code, 9);
  EXPECT_EQ(error.error_messages[0], "7za.dll");
  EXPECT_FALSE(fs::exists(platform::PathFromWide(engine.lib_path())));
  const std::vector<std::string> lines = LogLines("WaitForFileLanded");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "file not found, " + platform::PathFromWide(engine.lib_path()).string());
}

}  // namespace
}  // namespace impl_test
