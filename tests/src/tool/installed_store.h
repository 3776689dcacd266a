// The recording store stand-in installed as "MirolanStore.exe" where the product keeps the store
// application, each start recorded in a file of the test's own; and the wait for no store to run
// anywhere on the machine, for the tests that look for one machine-wide.
#pragma once

#include <filesystem>
#include <optional>

#include "common/env/product_env.h"
#include "common/utils/system.h"
#include "platform/base/wide.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/support/test_util/wait_until.h"

namespace tool_test {

// Waits (up to ten seconds) until no "MirolanStore.exe" runs machine-wide, such as one started
// by an earlier test that is still ending; false when one still runs.
inline bool WaitUntilNoStoreRuns() {
  return test_support::WaitUntil([] { return utils::FindProcessByName(L"MirolanStore.exe") == 0; });
}

// A machine test with the stand-in installed and its starts recorded in record_.
class InstalledStoreTest : public impl_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (HasFatalFailure()) return;
    store_ =
        platform::PathFromWide(ProductEnv::Instance().ComponentInstallDir(1)) / "MirolanStore.exe";
    std::filesystem::copy_file(MIROLAN_STORE_STANDIN, store_);
    record_ = dir_ / "store-starts.jsonl";
    record_env_.emplace("MIROLAN_STORE_RECORD", record_.string());
  }
  void TearDown() override {
    record_env_.reset();
    MachineTest::TearDown();
  }

  std::filesystem::path store_;   // the installed stand-in
  std::filesystem::path record_;  // its starts, one JSON line each (see store_record.h)

 private:
  std::optional<impl_test::ScopedEnv> record_env_;
};

}  // namespace tool_test
