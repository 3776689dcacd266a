// A fresh machine root for one test: MIROLAN_ROOT points at a new temporary folder for the
// object's lifetime, and the folder is removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mirolan_test {

class TempMachineRoot {
 public:
  TempMachineRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirolan-reg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (const char* old = getenv("MIROLAN_ROOT")) previous_ = old, had_previous_ = true;
    setenv("MIROLAN_ROOT", path_.c_str(), 1);
  }
  ~TempMachineRoot() {
    if (had_previous_)
      setenv("MIROLAN_ROOT", previous_.c_str(), 1);
    else
      unsetenv("MIROLAN_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Points MIROLAN_ROOT at this root again (after a test switched it elsewhere).
  void Activate() const { setenv("MIROLAN_ROOT", path_.c_str(), 1); }

 private:
  std::filesystem::path path_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace mirolan_test
