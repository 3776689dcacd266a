// Shared helpers of the archive tests: a temporary folder per test, files with modes, the
// library copied out as "7za.dll" the way the installer writes it, and 7zz run as a child.
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_util/run_tool.h"
#include "tests/support/test_util/temp_dir.h"

extern char** environ;

namespace archive_test {

namespace fs = std::filesystem;
using test_support::RunTool;

inline constexpr const char* kSystemLibrary = "/usr/lib/p7zip/7z.so";

inline void WriteFile(const fs::path& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty()) << folder_.error();
    dir_ = folder_.path();
    // The installer loads its own copy, renamed, from a temporary folder.
    lib_path_ = dir_ / "install-resources" / "7za.dll";
    fs::create_directories(lib_path_.parent_path());
    fs::copy_file(kSystemLibrary, lib_path_);
  }

  // Builds a 7z archive of the contents of `source` with 7zz; extra switches before the names.
  fs::path Make7z(const fs::path& source, const std::string& name,
                  const std::vector<std::string>& switches = {}) {
    const fs::path archive = dir_ / name;
    std::vector<std::string> args = {"7zz", "a", "-t7z", "-bd"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(archive.string());
    args.push_back("*");  // 7zz expands it, inside `source`: names relative to it
    EXPECT_EQ(RunTool(args, source.string()), 0) << "7zz a failed for " << archive;
    return archive;
  }

  test_support::TempDir folder_{"mirolan-archive"};  // removed last
  fs::path dir_;
  fs::path lib_path_;
};

}  // namespace archive_test
