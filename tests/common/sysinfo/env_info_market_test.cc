// "is_open_market" counts only a store of this machine root: stores of other roots (another
// test's, a demo's) may run meanwhile.
#include "common/sysinfo/env_info.h"
#include "tests/common/sysinfo/probe_fixture.h"
#include "tests/support/test_util/store_lookalike.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

// A store of another machine root runs throughout: it is not ours.
TEST_F(ProbeTest, GetEnvInfo_OpenMarketFollowsTheRunningStore) {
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
