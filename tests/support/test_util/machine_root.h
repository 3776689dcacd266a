// A machine of the test's own: a fresh folder "/tmp/<prefix>-XXXXXX" holding root/ (the machine
// root, MIROLAN_ROOT) and tmp/ (the system temporary folder, TMPDIR), both set for the life of
// the object, with the product environment derived in them. The folder goes with the object.
// Users link mirolan_env.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/env/product_env.h"
#include "tests/support/test_util/scoped_env.h"

namespace test_support {

class MachineRoot {
 public:
  explicit MachineRoot(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "root");
    std::filesystem::create_directories(dir_ / "tmp");
    root_env_.emplace("MIROLAN_ROOT", (dir_ / "root").string());
    tmp_env_.emplace("TMPDIR", (dir_ / "tmp").string());
    ProductEnv::Instance().Init(L"Mirolan");
  }
  ~MachineRoot() {
    tmp_env_.reset();
    root_env_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  MachineRoot(const MachineRoot&) = delete;
  MachineRoot& operator=(const MachineRoot&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<ScopedEnv> root_env_;
  std::optional<ScopedEnv> tmp_env_;
};

}  // namespace test_support
