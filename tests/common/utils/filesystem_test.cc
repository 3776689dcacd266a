#include "common/utils/filesystem.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/wide.h"
#include "platform/process/process.h"
#include "platform/process/self_process.h"
#include "tests/support/test_util/other_user.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class FilesystemUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty()) << temp_.error();
    dir_ = temp_.path();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::wstring W(const fs::path& p) { return platform::WideFromPath(p); }
  test_support::TempDir temp_{"mirolan-fs"};  // removed last
  fs::path dir_;
};

TEST_F(FilesystemUtils, EnsureDirectory_MakesMissingParents) {
  const fs::path deep = dir_ / "a" / "b c" / "\xE4\xB8\xAD\xE6\x96\x87";
  EXPECT_TRUE(utils::EnsureDirectory(W(deep)));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(utils::EnsureDirectory(W(deep)));  // already there
}

TEST_F(FilesystemUtils, EnsureDirectory_AnythingExistingCounts) {
  std::ofstream(dir_ / "file") << "x";
  EXPECT_TRUE(utils::EnsureDirectory(W(dir_ / "file")));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "file"));  // left as it was
  fs::create_directory_symlink(dir_, dir_ / "link");
  EXPECT_TRUE(utils::EnsureDirectory(W(dir_ / "link")));
}

TEST_F(FilesystemUtils, EnsureDirectory_FailsWhereNoFolderCanBe) {
  std::ofstream(dir_ / "file") << "x";
  EXPECT_FALSE(utils::EnsureDirectory(W(dir_ / "file" / "below")));
  EXPECT_FALSE(utils::EnsureDirectory(L""));
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_FALSE(utils::EnsureDirectory(W(dir_ / "dangling")));
}

TEST_F(FilesystemUtils, RemoveDirectoryTree_RemovesEverythingButLinkTargets) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "keep");
  std::ofstream(outside / "keep" / "precious.txt") << "keep me";
  std::ofstream(dir_ / "outside-file.txt") << "keep me too";

  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  std::ofstream(tree / "top.txt") << "1";
  std::ofstream(tree / "a" / "b" / "c" / "deep.txt") << "2";
  fs::create_directory_symlink(outside, tree / "a" / "link-to-outside");
  fs::create_symlink(dir_ / "outside-file.txt", tree / "file-link");
  fs::create_symlink(dir_ / "nowhere", tree / "a" / "dangling");

  EXPECT_TRUE(utils::RemoveDirectoryTree(W(tree)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "outside-file.txt"));
}

TEST_F(FilesystemUtils, RemoveDirectoryTree_LinkAsThePathItselfIsRemovedAlone) {
  fs::create_directories(dir_ / "target");
  std::ofstream(dir_ / "target" / "f.txt") << "x";
  fs::create_directory_symlink(dir_ / "target", dir_ / "link");
  EXPECT_TRUE(utils::RemoveDirectoryTree(W(dir_ / "link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_TRUE(fs::exists(dir_ / "target" / "f.txt"));
}

TEST_F(FilesystemUtils, RemoveDirectoryTree_FileAndMissingPath) {
  std::ofstream(dir_ / "single.txt") << "x";
  EXPECT_TRUE(utils::RemoveDirectoryTree(W(dir_ / "single.txt")));
  EXPECT_FALSE(fs::exists(dir_ / "single.txt"));
  EXPECT_FALSE(utils::RemoveDirectoryTree(W(dir_ / "never-was")));
  EXPECT_FALSE(utils::RemoveDirectoryTree(L""));
}

// A tree whose file "locked/stuck.txt" the remover may not delete; the rest it may.
void PlantTree(const fs::path& tree) {
  fs::create_directories(tree / "locked");
  fs::create_directories(tree / "free" / "sub");
  std::ofstream(tree / "locked" / "stuck.txt") << "x";
  std::ofstream(tree / "free" / "sub" / "gone.txt") << "x";
  std::ofstream(tree / "gone-too.txt") << "x";
}

void ExpectOnlyTheLockedFileLeft(const fs::path& tree) {
  EXPECT_TRUE(fs::exists(tree / "locked" / "stuck.txt"));
  EXPECT_TRUE(fs::exists(tree));  // its folder could not be emptied
  EXPECT_FALSE(fs::exists(tree / "free"));
  EXPECT_FALSE(fs::exists(tree / "gone-too.txt"));
}

// Run by the test below as an unprivileged user: removes what it may and reports the result.
TEST_F(FilesystemUtils, RemoveDirectoryTree_UnprivilegedHelper) {
  const char* tree = std::getenv("MIROLAN_FS_TEST_TREE");
  if (!tree) GTEST_SKIP() << "helper of RemoveDirectoryTree_PartialFailureKeepsTheRest";
  EXPECT_FALSE(utils::RemoveDirectoryTree(platform::Utf8ToWide(tree)));
}

// What the user may not delete stays, and everything else of the tree goes. Without root this
// process is that user, and a folder it may not write holds the file that stays; root, whom
// file modes do not stop, plays another user for whom that folder is root's.
TEST_F(FilesystemUtils, RemoveDirectoryTree_PartialFailureKeepsTheRest) {
  if (::geteuid() != 0) {
    const fs::path tree = dir_ / "tree";
    PlantTree(tree);
    fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(utils::RemoveDirectoryTree(W(tree)));
    ExpectOnlyTheLockedFileLeft(tree);
    fs::permissions(tree / "locked", fs::perms::owner_all);
    return;
  }
  if (const auto why = test_support::CannotRunAsAnotherUser()) GTEST_SKIP() << *why;
  // In a folder that user 65534 can enter, whatever $TMPDIR is.
  const test_support::TempDir shared("mirolan-fs", test_support::Reach::kEveryone);
  if (shared.path().empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  // Everything belongs to nobody except one root-owned folder whose file nobody may delete.
  const fs::path tree = shared.path() / "tree";
  PlantTree(tree);
  fs::permissions(shared.path(), fs::perms::all);
  for (const auto& p : {tree, tree / "free", tree / "free" / "sub", tree / "free" / "sub" / "gone.txt",
                        tree / "gone-too.txt"}) {
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  // This program runs the helper, from a copy that user may run (the build folder may be
  // private).
  const fs::path helper = shared.path() / platform::SelfExePath().filename();
  fs::copy_file(platform::SelfExePath(), helper);
  fs::permissions(helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  platform::LaunchOptions o;
  const std::vector<std::string> as_other = test_support::AsAnotherUser();
  o.program = as_other.front();
  o.arguments.assign(as_other.begin() + 1, as_other.end());
  o.arguments.insert(o.arguments.end(),
                     {helper.string(),
                      "--gtest_filter=FilesystemUtils.RemoveDirectoryTree_UnprivilegedHelper"});
  std::vector<std::string> env = {"MIROLAN_FS_TEST_TREE=" + tree.string()};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  o.environment = env;
  platform::Process p;
  ASSERT_EQ(p.Start(o), 0u);
  ASSERT_TRUE(p.Wait());
  EXPECT_EQ(p.ExitCode(), 0u);
  ExpectOnlyTheLockedFileLeft(tree);
}

}  // namespace
