// The named kernel objects of a test's machine root, tidied when the test is done with the root.
//
// A test's root is deleted with the test, so nothing ever meets its object names again: the
// files that holders the test killed left in /dev/shm would stay in memory until the machine
// restarts. The guard removes them when it goes (objects still held by a live process stay;
// whoever killed their holders must have reaped them by then). Every helper that makes a root
// for a test holds one (test_support::MachineRoot, ScopedMachineRoot, TempMachineRoot, the
// fixtures built on them); a test that makes a root by hand holds one for it, declared before
// anything that starts processes under the root, so that it goes after them.
//
// When MIROLAN_TEST_ROOT_LOG names a file, the guard adds a line to it when it is made: the
// prefix of the root's object files in /dev/shm, the test's name and the root, separated by
// tabs, so that scripts/test can name what a run's roots left behind and nothing of other roots.
// Linked into every test executable (mirolan_add_test).
#pragma once

#include <filesystem>

namespace test_support {

class RootObjectsGuard {
 public:
  explicit RootObjectsGuard(std::filesystem::path root);
  ~RootObjectsGuard();
  RootObjectsGuard(const RootObjectsGuard&) = delete;
  RootObjectsGuard& operator=(const RootObjectsGuard&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace test_support
