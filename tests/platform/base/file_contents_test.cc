#include "platform/base/file_contents.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileContentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "file_contents_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Put(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // The names in the folder, so that a left-over temporary shows.
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

TEST_F(FileContentsTest, ReadFileBytes_GivesEveryByteOrNothingWhenMissing) {
  const std::string binary("a\0b\r\n\xFF", 6);
  Put(dir_ / "empty", "");
  Put(dir_ / "binary", binary);
  fs::create_directory(dir_ / "folder");

  struct Case { fs::path file; std::optional<std::string> bytes; };
  const Case cases[] = {
      {dir_ / "missing", std::nullopt},
      {dir_ / "empty", std::string()},
      {dir_ / "binary", binary},
      {dir_ / "folder", std::nullopt},  // opens, but cannot be read
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ReadFileBytes(c.file), c.bytes) << c.file;
}

// A program's input up to a limit: every byte up to it, or the cause in words (the system's
// text, a folder, a file past the limit, which is never read whole).
TEST_F(FileContentsTest, ReadInputUpTo_GivesTheBytesOrTheCause) {
  Put(dir_ / "ten", "0123456789");
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string path;
    size_t limit;
    std::optional<std::string> bytes;
    std::string cause;
  };
  const Case cases[] = {
      {(dir_ / "ten").string(), 10, "0123456789", ""},
      {(dir_ / "ten").string(), 9, std::nullopt, "it holds more than 9 bytes"},
      {(dir_ / "missing").string(), 10, std::nullopt, "No such file or directory"},
      {(dir_ / "folder").string(), 10, std::nullopt, "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    std::string cause;
    EXPECT_EQ(platform::ReadInputUpTo(c.path, c.limit, &cause), c.bytes);
    EXPECT_EQ(cause, c.cause);
  }
}

// A file of a folder others may write to: a link at its name and anything but a regular file
// are refused with their errno, and a FIFO without a writer is not waited on.
TEST_F(FileContentsTest, ReadFileNoFollow_RefusesLinksAndWhatIsNoRegularFile) {
  Put(dir_ / "plain", "bytes");
  fs::create_symlink(dir_ / "plain", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    int error;
  };
  const Case cases[] = {
      {"plain", "bytes", 0},          {"missing", std::nullopt, ENOENT},
      {"link", std::nullopt, ELOOP},  {"folder", std::nullopt, EINVAL},
      {"fifo", std::nullopt, EINVAL},
  };
  for (const Case& c : cases) {
    int error = 0;
    EXPECT_EQ(platform::ReadFileNoFollow(dir_ / c.name, &error), c.bytes) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// A file named by its user: a link is followed, anything but a regular file is refused with the
// cause in words (a FIFO without a writer is not waited on), and the permission bits come along.
TEST_F(FileContentsTest, ReadRegularFile_FollowsLinksAndRefusesWhatIsNoRegularFile) {
  Put(dir_ / "plain", "bytes");
  ASSERT_EQ(::chmod((dir_ / "plain").c_str(), 0750), 0);
  fs::create_symlink(dir_ / "plain", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

  struct Case {
    fs::path file;
    std::optional<std::string> bytes;
    std::string cause;
  };
  const Case cases[] = {
      {dir_ / "plain", "bytes", ""},
      {dir_ / "link", "bytes", ""},
      {dir_ / "missing", std::nullopt, "No such file or directory"},
      {dir_ / "folder", std::nullopt, "it is a folder"},
      {dir_ / "fifo", std::nullopt, "it is no regular file"},
      {"/dev/zero", std::nullopt, "it is no regular file"},
  };
  for (const Case& c : cases) {
    std::string cause;
    unsigned permissions = 0;
    EXPECT_EQ(platform::ReadRegularFile(c.file, &cause, &permissions), c.bytes) << c.file;
    EXPECT_EQ(cause, c.cause) << c.file;
    if (c.bytes) {
      EXPECT_EQ(permissions, 0750u) << c.file;
    }
  }
}

TEST_F(FileContentsTest, ReplaceFileContents_WritesNewAndReplacedFilesWithTheirPermissions) {
  Put(dir_ / "old", "old bytes that are longer");
  struct Case { std::string name; std::string bytes; unsigned permissions; };
  const Case cases[] = {
      {"new", std::string("x\0y", 3), 0600},
      {"old", "new", 0644},
      {"empty", "", 0640},
      {std::string(NAME_MAX, 'n'), "a name as long as a name may be", 0644},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / c.name;
    ASSERT_EQ(platform::ReplaceFileContents(file, c.bytes, c.permissions), 0) << c.name;
    EXPECT_EQ(platform::ReadFileBytes(file), c.bytes) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.permissions) << c.name;
  }
  EXPECT_EQ(Entries(), 4u);  // no temporary left beside them
}

TEST_F(FileContentsTest, ReplaceFileContents_FailureGivesErrnoAndLeavesNoTemporary) {
  fs::create_directory(dir_ / "folder");
  Put(dir_ / "folder" / "inside", "kept");
  struct Case { fs::path file; int error; };
  const Case cases[] = {
      {dir_ / "no_such_folder" / "file", ENOENT},  // no temporary can be made
      {dir_ / "folder", EISDIR},                   // the rename over a folder fails
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ReplaceFileContents(c.file, "bytes", 0644), c.error) << c.file;
  }
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(platform::ReadFileBytes(dir_ / "folder" / "inside"), "kept");
}

}  // namespace
