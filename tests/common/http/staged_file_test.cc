#include "common/http/staged_file.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/backend_process/backend_process.h"

namespace http {
namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t EntryCount(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(StagedFileTest, CommitReplacesTheTarget) {
  test_support::ScratchDir dir;
  const auto target = dir.path() / "target.bin";
  std::ofstream(target) << "old";
  StagedFile staged(target);
  ASSERT_TRUE(staged.Open());
  ASSERT_TRUE(staged.Write("first", 5));
  ASSERT_TRUE(staged.Truncate());
  ASSERT_TRUE(staged.Write("new", 3));
  EXPECT_EQ(staged.size(), 3u);
  EXPECT_EQ(ReadAll(target), "old");
  ASSERT_TRUE(staged.Commit());
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(StagedFileTest, DiscardAndDestructorLeaveTargetAndNoTemporaryFile) {
  test_support::ScratchDir dir;
  const auto target = dir.path() / "target.bin";
  std::ofstream(target) << "old";
  {
    StagedFile staged(target);
    ASSERT_TRUE(staged.Open());
    ASSERT_TRUE(staged.Write("partial", 7));
    EXPECT_EQ(EntryCount(dir.path()), 2u);
  }
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(StagedFileTest, OpenFailsWithErrnoInMissingFolder) {
  test_support::ScratchDir dir;
  StagedFile staged(dir.path() / "missing" / "target.bin");
  errno = 0;
  EXPECT_FALSE(staged.Open());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(staged.Write("x", 1));
}

}  // namespace
}  // namespace http
