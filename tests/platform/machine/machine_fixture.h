// A fresh machine root (and a clean drive setting) for each test.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace machine_test {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// Each test gets its own temp folder with root_ below it, the root and drive settings in place,
// and everything undone in TearDown.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty()) << temp_.error();
    tmp_ = temp_.path();
    root_ = tmp_ / "root";
    root_env_.emplace(root_);
    // nullptr unsets MIROLAN_DRIVES, so a value from the outer environment cannot change the drive
    // layout.
    drives_env_.emplace("MIROLAN_DRIVES", nullptr);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, so the environment is back before the folder goes.
    drives_env_.reset();
    root_env_.reset();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  // Resetting first restores the old value before the new ScopedEnv records it, so TearDown
  // returns to the original setting.
  void SetDrives(const std::string& value) {
    drives_env_.reset();
    drives_env_.emplace("MIROLAN_DRIVES", value.c_str());
  }

  // Declared first, so it is destroyed after every other member.
  test_support::TempDir temp_{"mirolan-machine"};  // removed last
  fs::path tmp_;
  fs::path root_;
  std::optional<test_support::ScopedMachineRoot> root_env_;
  std::optional<ScopedEnv> drives_env_;
};

}  // namespace machine_test
