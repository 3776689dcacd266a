// Shared set-up of the engine tests: a fresh machine root and temporary folder per test, the
// product environment derived in it, a configuration of the test's own (defaults, data folders
// in the test's folder, a fresh run state), the log opened in the test's folder, and small file
// and child-process helpers.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/env/product_env.h"
#include "common/log/logger.h"
#include "platform/base/wide.h"
#include "src/global_config/global_config.h"
#include "tests/support/test_util/machine_root.h"
#include "tests/support/test_util/run_tool.h"
#include "tests/support/test_util/scoped_env.h"

extern char** environ;

namespace impl_test {

namespace fs = std::filesystem;
using mirolan::GlobalConfig;
using mirolan::RunState;
using test_support::RunTool;
using test_support::ScopedEnv;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

inline mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.emplace("mirolan-impl");
    ASSERT_FALSE(machine_->dir().empty()) << machine_->error();
    dir_ = machine_->dir();

    data_dir_ = dir_ / "data";
    component_dir_ = data_dir_ / "Component";
    fs::create_directories(component_dir_);
    config_.data_dir_ = platform::WideFromPath(data_dir_);
    config_.component_dir_ = platform::WideFromPath(component_dir_);

    Logger::Instance().OpenIn(dir_ / "log", "test");
  }

  void TearDown() override {
    Logger::Instance().Close();
    machine_.reset();
  }

  // The log's lines so far that carry `function` as their caller (the log is closed first).
  std::vector<std::string> LogLines(const std::string& function) {
    Logger::Instance().Close();
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "log" / "test.log");
    for (std::string line; std::getline(in, line);) {
      const std::string mark = "] " + function + ": ";
      const size_t at = line.find(mark);
      if (at != std::string::npos) lines.push_back(line.substr(at + mark.size()));
    }
    return lines;
  }

  RunState& run() { return config_.run_state(); }

  fs::path dir_;
  fs::path data_dir_;
  fs::path component_dir_;
  // Built with each test: nothing carries over from one test to the next.
  GlobalConfig config_{{"MirolanInstaller.exe"}, {}};

 private:
  std::optional<test_support::MachineRoot> machine_;
};

}  // namespace impl_test
