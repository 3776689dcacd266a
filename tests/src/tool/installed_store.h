// The recording store stand-in installed as "MirolanStore.exe" where the product keeps the store
// application, each start recorded in a file of the test's own; and the wait for no store of the
// test's machine root to run. Stores of other roots (other tests', a demo's, another user's) are
// not this installation's and count for nothing, as for the installer.
#pragma once

#include <filesystem>
#include <optional>

#include "common/env/product_env.h"
#include "common/utils/system.h"
#include "platform/base/wide.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/support/test_util/wait_until.h"

namespace tool_test {

// Waits (up to ten seconds) until no store of this machine root runs (the installer's own look,
// utils::FindOwnProcessByName), such as one the test started that is still ending; false when
// one still runs.
inline bool WaitUntilNoStoreOfThisRootRuns() {
  return test_support::WaitUntil(
      [] { return utils::FindOwnProcessByName(L"MirolanStore.exe") == 0; });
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
