// "is_open_market" looks at every process of the machine, so this suite runs alone: another
// suite's store stand-in running at the same time would answer for ours.
#include <signal.h>

#include <chrono>
#include <thread>

#include "common/sysinfo/env_info.h"
#include "common/utils/system.h"
#include "platform/process/process.h"
#include "tests/common/sysinfo/probe_fixture.h"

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

TEST_F(ProbeTest, GetEnvInfo_OpenMarketFollowsTheRunningStore) {
  ASSERT_TRUE(WaitUntilFound(L"MirolanStore.exe", false)) << "another store is running";
  EXPECT_EQ(GetEnvInfo().is_open_market, 0);

  const fs::path store = root_ / "MirolanStore.exe";
  fs::copy_file("/bin/sleep", store);
  platform::Process child;
  platform::LaunchOptions options;
  options.program = store;
  options.arguments = {"30"};
  ASSERT_EQ(child.Start(options), 0u);
  ASSERT_TRUE(WaitUntilFound(L"MirolanStore.exe", true));
  EXPECT_EQ(GetEnvInfo().is_open_market, 1);

  child.Kill(SIGKILL);
  child.Wait();
  EXPECT_EQ(GetEnvInfo().is_open_market, 0);
}

}  // namespace
