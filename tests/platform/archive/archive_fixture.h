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

extern char** environ;

namespace archive_test {

namespace fs = std::filesystem;

inline constexpr const char* kSystemLibrary = "/usr/lib/p7zip/7z.so";

// Runs argv[0] from PATH with the other arguments, in `cwd` when given; returns the exit
// status (or -1).
inline int RunTool(const std::vector<std::string>& args, const std::string& cwd = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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
    char pattern[] = "/tmp/mirolan-archive-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The installer loads its own copy, renamed, from a temporary folder.
    lib_path_ = dir_ / "install-resources" / "7za.dll";
    fs::create_directories(lib_path_.parent_path());
    fs::copy_file(kSystemLibrary, lib_path_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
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

  fs::path dir_;
  fs::path lib_path_;
};

}  // namespace archive_test
