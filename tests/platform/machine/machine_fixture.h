// A fresh machine root (and a clean drive setting) for each test.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace machine_test {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "mirolan-machine-XXXXXX").string();
    tmp_ = ::mkdtemp(templ.data());
    root_ = tmp_ / "root";
    root_env_.emplace("MIROLAN_ROOT", root_.c_str());
    drives_env_.emplace("MIROLAN_DRIVES", nullptr);
  }
  void TearDown() override {
    drives_env_.reset();
    root_env_.reset();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  void SetDrives(const std::string& value) {
    drives_env_.reset();
    drives_env_.emplace("MIROLAN_DRIVES", value.c_str());
  }

  fs::path tmp_;
  fs::path root_;
  std::optional<ScopedEnv> root_env_;
  std::optional<ScopedEnv> drives_env_;
};

}  // namespace machine_test
