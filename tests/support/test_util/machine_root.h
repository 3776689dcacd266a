// A machine of the test's own: a fresh folder "/tmp/<prefix>-XXXXXX" holding root/ (the machine
// root, MIROLAN_ROOT) and tmp/ (the system temporary folder, TMPDIR), both set for the life of
// the object, with the product environment derived in them. The folder goes with the object,
// and so do the root's kernel objects (root_objects_guard.h). In /tmp, not $TMPDIR, so that a
// child run as another user can reach the folder whatever $TMPDIR is. Users link mirolan_env.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/env/product_env.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"

namespace test_support {

class MachineRoot {
 public:
  explicit MachineRoot(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "root");
    std::filesystem::create_directories(dir_ / "tmp");
    root_.emplace(dir_ / "root");
    tmp_env_.emplace("TMPDIR", (dir_ / "tmp").string());
    ProductEnv::Instance().Init(L"Mirolan");
  }
  ~MachineRoot() {
    tmp_env_.reset();
    root_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  MachineRoot(const MachineRoot&) = delete;
  MachineRoot& operator=(const MachineRoot&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<ScopedMachineRoot> root_;
  std::optional<ScopedEnv> tmp_env_;
};

}  // namespace test_support
