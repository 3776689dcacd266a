// A machine of the test's own: a fresh folder "<prefix>-XXXXXX" holding root/ (the machine root,
// MIROLAN_ROOT) and tmp/ (the system temporary folder, TMPDIR), both set for the life of the
// object, with the product environment derived in them. The folder goes with the object, and so
// do the root's kernel objects (root_objects_guard.h). In $TMPDIR; with Reach::kEveryone where a
// child run as another user can reach it, whatever $TMPDIR is (temp_dir.h). Users link
// mirolan_env.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/env/product_env.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace test_support {

class MachineRoot {
 public:
  explicit MachineRoot(const std::string& prefix, Reach reach = Reach::kOwner)
      : folder_(prefix, reach) {
    if (folder_.path().empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir() / "root", ec);
    std::filesystem::create_directories(dir() / "tmp", ec);
    root_.emplace(dir() / "root");
    tmp_env_.emplace("TMPDIR", (dir() / "tmp").string());
    ProductEnv::Instance().Init(L"Mirolan");
  }
  MachineRoot(const MachineRoot&) = delete;
  MachineRoot& operator=(const MachineRoot&) = delete;

  // Empty when the folder could not be made; error() then says why.
  const std::filesystem::path& dir() const { return folder_.path(); }
  const std::string& error() const { return folder_.error(); }

 private:
  // Go in reverse: TMPDIR and MIROLAN_ROOT are restored before the folder is removed.
  TempDir folder_;
  std::optional<ScopedMachineRoot> root_;
  std::optional<ScopedEnv> tmp_env_;
};

}  // namespace test_support
