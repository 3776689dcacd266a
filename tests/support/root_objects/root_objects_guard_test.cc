// The guard every test root helper holds: it records the root for scripts/test and, when it
// goes, removes what holders killed under the root left in /dev/shm.
#include "tests/support/root_objects/root_objects_guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/kernel/root_objects.h"
#include "tests/support/child_process/child_process.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(RootObjectsGuard, RecordsTheRootAndRemovesWhatAKilledHolderLeft) {
  const test_support::TempDir dir("root-objects");
  ASSERT_FALSE(dir.path().empty());
  const fs::path log = dir.path() / "roots.log";
  const fs::path root = dir.path() / "root";
  // This is set before the guard is made, because the guard writes its log line in its
  // constructor.
  const test_support::ScopedEnv log_env("MIROLAN_TEST_ROOT_LOG", log.string());
  {
    const test_support::RootObjectsGuard guard(root);
    // This is set for the child started below, which inherits the environment.
    const test_support::ScopedEnv root_env("MIROLAN_ROOT", root.string());
    test_support::ChildProcess holder;
    ASSERT_TRUE(holder.Start({MUTEX_HOLDER}));
    // The "held" line means the holder's object exists before it is killed.
    ASSERT_EQ(holder.ReadLine(std::chrono::seconds(30)), "held");
    ::kill(holder.pid(), SIGKILL);
    holder.Stop();  // reaps it
    // SIGKILL leaves the object file behind, so exactly one remains while the guard lives.
    EXPECT_EQ(platform::ObjectFilesOfRoot(root).size(), 1u) << "what the killed holder left";
  }
  // The guard's destructor at the closing brace removed the unheld file.
  EXPECT_TRUE(platform::ObjectFilesOfRoot(root).empty());

  std::ifstream in(log);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // There is exactly one line, because the guard logs once and the log is new in the fresh temp
  // dir.
  EXPECT_EQ(lines, platform::ObjectFilePrefix(root) +
                       "\tRootObjectsGuard.RecordsTheRootAndRemovesWhatAKilledHolderLeft\t" +
                       root.string() + "\n");
}

}  // namespace
