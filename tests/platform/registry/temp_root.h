// A fresh machine root for one test: MIROLAN_ROOT points at a new temporary folder for the
// object's lifetime, and the folder is removed afterwards, with the root's kernel objects
// (root_objects_guard.h). With Reach::kEveryone the root is made where other users can enter
// it (temp_dir.h); path() is then empty when no such place exists, and MIROLAN_ROOT is left.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/root_objects/root_objects_guard.h"
#include "tests/support/test_util/temp_dir.h"

namespace mirolan_test {

class TempMachineRoot {
 public:
  explicit TempMachineRoot(test_support::Reach reach = test_support::Reach::kOwner)
      : dir_("mirolan-reg", reach) {
    if (dir_.path().empty()) {
      if (reach == test_support::Reach::kOwner) throw std::runtime_error(dir_.error());
      return;
    }
    objects_.emplace(dir_.path());
    if (const char* old = getenv("MIROLAN_ROOT")) previous_ = old, had_previous_ = true;
    setenv("MIROLAN_ROOT", dir_.path().c_str(), 1);
  }
  ~TempMachineRoot() {
    if (dir_.path().empty()) return;
    if (had_previous_)
      setenv("MIROLAN_ROOT", previous_.c_str(), 1);
    else
      unsetenv("MIROLAN_ROOT");
  }
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  // Points MIROLAN_ROOT at this root again (after a test switched it elsewhere).
  void Activate() const { setenv("MIROLAN_ROOT", dir_.path().c_str(), 1); }

 private:
  test_support::TempDir dir_;
  std::optional<test_support::RootObjectsGuard> objects_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace mirolan_test
