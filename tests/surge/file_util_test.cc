/*
 * Checks the path, file and text helpers from surge/file_util.h one behaviour at a time. Each case
 * that touches the disk works inside its own temporary folder.
 */
#include "surge/file_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/surge/test_util.h"

namespace {

TEST(ToFullPath, RefusesEmptyOrForbiddenFileNames) {
  // Each of these is refused: the empty name, a path ending in a separator (which names no file),
  // and names holding any of ? : * < > | or a double quote.
  const char* refused[] = {"",          "/tmp/dir/",   "/tmp/a?b",  "/tmp/a:b",  "/tmp/a*b",
                           "/tmp/a<b",  "/tmp/a>b",    "/tmp/a|b",  "/tmp/a\"b", "C:\\dir\\"};
  for (const char* path : refused) {
    std::string full;
    EXPECT_FALSE(surge::ToFullPath(path, full)) << path;
  }
}

TEST(ToFullPath, GivesAbsoluteNormalisedPaths) {
  std::string full;
  // The "x/.." pair and the "." step both drop out, so "/tmp/x/../y/./Store.7z" becomes
  // "/tmp/y/Store.7z".
  ASSERT_TRUE(surge::ToFullPath("/tmp/x/../y/./Store.7z", full));
  EXPECT_EQ(full, "/tmp/y/Store.7z");
  // Backslashes are taken as separators and written back as forward slashes.
  ASSERT_TRUE(surge::ToFullPath("/tmp\\sub\\Store.7z", full));
  EXPECT_EQ(full, "/tmp/sub/Store.7z");
  ASSERT_TRUE(surge::ToFullPath("rel.bin", full));
  EXPECT_EQ(full, (std::filesystem::current_path() / "rel.bin").string());
}

TEST(FileUtil, DirectorySizeAndCase) {
  EXPECT_EQ(surge::GetDirectory("/a/b/c.bin"), "/a/b");
  EXPECT_EQ(surge::GetDirectory("C:\\x\\y\\Store.7z"), "C:\\x\\y");
  // A name with no separator has no directory part.
  EXPECT_EQ(surge::GetDirectory("name"), "");
  EXPECT_EQ(surge::GetFileSize("/nonexistent/file"), -1);
  EXPECT_TRUE(surge::EqualsNoCase("AbC09", "aBc09"));
  EXPECT_FALSE(surge::EqualsNoCase("abc", "abcd"));
  EXPECT_FALSE(surge::EqualsNoCase("abc", "abd"));
  EXPECT_EQ(surge::WideToUtf8(surge::Utf8ToWide("Grüße")), "Grüße");
  // "Grüße" is seven UTF-8 bytes but five characters, so its wide form holds five units.
  EXPECT_EQ(surge::Utf8ToWide("Grüße").size(), 5u);
  EXPECT_TRUE(surge::OpenFile("", "rb") == nullptr);
}

TEST(FileUtil, CreateDirectoriesCollapsesSeparators) {
  surge_test::TempDir dir;
  std::string path = dir.path().string() + "//a\\\\b///c";
  EXPECT_TRUE(surge::CreateDirectories(path));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));
  // An empty path asks for nothing and counts as success.
  EXPECT_TRUE(surge::CreateDirectories(""));
  EXPECT_FALSE(surge::CreateDirectories("/proc/self/nope/x"));
}

TEST(FileUtil, CreateFixedSizeFileGrowsCutsAndCreatesParents) {
  surge_test::TempDir dir;
  std::string path = dir.File("deep/er/f.bin");
  ASSERT_TRUE(surge::CreateFixedSizeFile(path, 5000));
  EXPECT_EQ(surge::GetFileSize(path), 5000);
  surge_test::WriteFile(path, "0123456789");
  // Shrinking keeps the head of the existing bytes: ten were written and four are kept.
  ASSERT_TRUE(surge::CreateFixedSizeFile(path, 4));
  EXPECT_EQ(surge_test::ReadFile(path), "0123");
  ASSERT_TRUE(surge::CreateFixedSizeFile(path, 0));
  EXPECT_EQ(surge::GetFileSize(path), 0);
  EXPECT_FALSE(surge::CreateFixedSizeFile("/proc/self/nope/f.bin", 10));
}

}  // namespace
