// Points MIROLAN_ROOT at a test's machine root for the life of the object, then restores it,
// and tidies the root's kernel objects when it goes (root_objects_guard.h). The folder itself
// is the caller's.
#pragma once

#include <filesystem>

#include "tests/support/root_objects/root_objects_guard.h"
#include "tests/support/test_util/scoped_env.h"

namespace test_support {

class ScopedMachineRoot {
 public:
  explicit ScopedMachineRoot(const std::filesystem::path& root)
      : objects_(root), env_("MIROLAN_ROOT", root.string()) {}
  ScopedMachineRoot(const ScopedMachineRoot&) = delete;
  ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

  const std::filesystem::path& root() const { return objects_.root(); }

 private:
  RootObjectsGuard objects_;  // goes after the variable is restored
  ScopedEnv env_;
};

}  // namespace test_support
