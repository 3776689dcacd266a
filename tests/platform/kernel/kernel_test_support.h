// Shared pieces of the kernel-object tests: a fresh machine root per test, and a child process
// (kernel_test_child) driven over pipes, one command and one answer line at a time.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace kernel_test {

// Points MIROLAN_ROOT at a new temporary folder for the test, so its object names are its own;
// the root's objects that the test's killed children left are removed with it.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The /dev/shm file that stands for `name` under this test's root.
  std::filesystem::path ShmPath(const std::wstring& name) const;
  // A copy of kernel_test_child that any user may run (the build folder may be private);
  // empty when no temporary folder lets other users in (test_support::kNoFolderForEveryone).
  std::filesystem::path ChildProgramForEveryone();

  std::filesystem::path root_;

 private:
  std::optional<test_support::ScopedMachineRoot> machine_root_;
  std::optional<test_support::TempDir> shared_;  // holds the copy for everyone
  // The variables that pick the desktop user, restored after each test.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

struct Reply {
  long long value = 0;
  unsigned long error = 0;
  std::string text;  // the value as written
};

class Child {
 public:
  // Starts kernel_test_child (or `program`), optionally under a wrapper command (e.g. setpriv
  // ...). The child inherits the environment, with `extra_env` ("NAME=value") set.
  explicit Child(std::vector<std::string> wrapper = {}, std::vector<std::string> extra_env = {},
                 std::filesystem::path program = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Sends a command without waiting for its answer (for starting many children at once).
  void Send(const std::string& command);
  Reply Receive();
  Reply Call(const std::string& command) {
    Send(command);
    return Receive();
  }
  // SIGKILL, then reaps the child.
  void Kill();
  // Closes its input and waits for it to end; the exit status.
  int Finish();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  FILE* from_child_ = nullptr;
};

}  // namespace kernel_test
