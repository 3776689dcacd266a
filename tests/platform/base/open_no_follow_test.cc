/*
 * Checks FOpenNoFollow and OpenNoFollow, which open a file by name without following a symbolic
 * link at that name. A link, whether to a file, to a folder or dangling, is refused with ELOOP in
 * every mode and stays as it was. Only regular files open. A file with a second hard link can be
 * read but not written. Otherwise the modes act as fopen's do. Each test works in its own
 * temporary folder.
 */
#include "platform/base/open_no_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/base/scoped_file.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/victim.h"

namespace {

namespace fs = std::filesystem;

class OpenNoFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // Every name below is built under dir_, so the test stops if TempDir gave no path.
    ASSERT_FALSE(dir_.empty());
  }

  test_support::TempDir temp_{"no_follow"};
  fs::path dir_;
};

TEST_F(OpenNoFollowTest, LinkAtTheNameIsRefusedInEveryMode) {
  const test_support::Victim victim(dir_);
  fs::create_symlink(victim.file(), dir_ / "to_file");
  fs::create_symlink(victim.folder(), dir_ / "to_folder");
  fs::create_symlink(dir_ / "not_yet", dir_ / "dangling");
  for (const char* name : {"to_file", "to_folder", "dangling"}) {
    for (const char* mode : {"rb", "rb+", "wb", "ab", "wb+", "a+"}) {
      // errno is cleared before each call so the ELOOP checked comes from this call and is not
      // left over from an earlier one.
      errno = 0;
      platform::ScopedFile file(platform::FOpenNoFollow(dir_ / name, mode));
      EXPECT_FALSE(file) << name << " " << mode;
      EXPECT_EQ(errno, ELOOP) << name << " " << mode;
    }
    errno = 0;
    // Even O_CREAT does not replace the link or create through it; the name is still a link
    // afterwards.
    EXPECT_EQ(platform::OpenNoFollow(dir_ / name, O_RDWR | O_CREAT), -1) << name;
    EXPECT_EQ(errno, ELOOP) << name;
    EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
  }
  // The dangling link's target was never created by any of the writing modes.
  EXPECT_FALSE(fs::exists(dir_ / "not_yet"));
  EXPECT_TRUE(victim.Untouched());
}

TEST_F(OpenNoFollowTest, OnlyRegularFilesOpenAndASecondNameIsNotWrittenTo) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  std::ofstream(dir_ / "twice") << "kept";
  // The hard link gives the file a second name, so its link count becomes 2.
  fs::create_hard_link(dir_ / "twice", dir_ / "second_name");

  struct Case {
    const char* name;
    const char* mode;
    int error;  // 0: opens
  };
  // A FIFO without a reader fails at once (ENXIO) instead of hanging.
  const Case cases[] = {
      {"fifo", "wb", ENXIO},
      {"fifo", "rb", EINVAL},
      {"folder", "rb", EINVAL},
      {"second_name", "ab", EMLINK},
      {"second_name", "wb", EMLINK},
      {"second_name", "rb", 0},
      {"fresh", "wb", 0},
      {"fresh", "ab", 0},
  };
  for (const Case& c : cases) {
    errno = 0;
    platform::ScopedFile file(platform::FOpenNoFollow(dir_ / c.name, c.mode));
    // A case opens exactly when its expected error is 0, so each refusal is checked to return no
    // file.
    EXPECT_EQ(static_cast<bool>(file), c.error == 0) << c.name << " " << c.mode;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << c.name << " " << c.mode;
    }
  }
  // The file behind the second name still holds "kept", so the refused ab and wb opens neither
  // truncated nor wrote it.
  std::ifstream in(dir_ / "twice");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "kept");
}

TEST_F(OpenNoFollowTest, ModesBehaveAsFopen) {
  {
    // The third argument sets the permissions of a newly created file; the check below masks with
    // 0777 so only those bits are compared.
    platform::ScopedFile file(platform::FOpenNoFollow(dir_ / "f", "wb", 0600));
    ASSERT_TRUE(file);
    std::fputs("abc", file.get());
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    platform::ScopedFile file(platform::FOpenNoFollow(dir_ / "f", "ab"));
    ASSERT_TRUE(file);
    std::fputs("de", file.get());
  }
  {
    platform::ScopedFile file(platform::FOpenNoFollow(dir_ / "f", "rb"));
    ASSERT_TRUE(file);
    char text[8] = {};
    // fread asks for 8 bytes but gets 5: the 3 written by wb plus the 2 appended by ab.
    EXPECT_EQ(std::fread(text, 1, sizeof(text), file.get()), 5u);
    EXPECT_STREQ(text, "abcde");
  }
  {
    platform::ScopedFile file(platform::FOpenNoFollow(dir_ / "f", "wb"));
    ASSERT_TRUE(file);
  }
  // Reopening an existing file with wb truncates it to zero bytes.
  EXPECT_EQ(fs::file_size(dir_ / "f"), 0u);
  errno = 0;
  // An unknown mode string is refused with EINVAL and opens nothing.
  EXPECT_EQ(platform::FOpenNoFollow(dir_ / "f", "x"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(platform::FOpenNoFollow(dir_ / "missing", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
