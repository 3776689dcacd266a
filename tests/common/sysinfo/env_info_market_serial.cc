// "is_open_market" counts only a store of this machine root. The test waits for no store to run
// anywhere before it starts its own, so this suite runs alone.
#include <chrono>
#include <thread>

#include "common/sysinfo/env_info.h"
#include "common/utils/system.h"
#include "tests/common/sysinfo/probe_fixture.h"
#include "tests/support/test_util/store_lookalike.h"
#include "tests/support/test_util/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A started child becomes findable by name only once it has replaced its image.
bool WaitUntilFound(const wchar_t* name, bool found) {
  for (int i = 0; i < 500; ++i) {
    if ((utils::FindProcessByName(name) != 0) == found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A store of another machine root runs throughout: it is not ours.
TEST_F(ProbeTest, GetEnvInfo_OpenMarketFollowsTheRunningStore) {
  ASSERT_TRUE(WaitUntilFound(L"MirolanStore.exe", false)) << "another store is running";
  EXPECT_EQ(GetEnvInfo().is_open_market, 0);

  const test_support::TempDir other_root("mirolan-other-root");
  test_support::StoreLookalike theirs(other_root.path());
  ASSERT_TRUE(theirs.running());
  EXPECT_EQ(GetEnvInfo().is_open_market, 0) << "another root's store";

  test_support::StoreLookalike ours(root_);
  ASSERT_TRUE(ours.running());
  EXPECT_EQ(GetEnvInfo().is_open_market, 1);

  ours.End();
  EXPECT_EQ(GetEnvInfo().is_open_market, 0);
}

}  // namespace
