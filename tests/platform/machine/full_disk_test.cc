// A full disk is told from the file system's own numbers: on a memory file system of 2 MiB (in
// a mount namespace of a child of its own) filled to less than 1 MiB left, and not before; a
// folder still to be made counts on the disk of its nearest folder; a file system without
// blocks (/proc) is never full.
#include "platform/machine/full_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/test_util/mount_namespace.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Appends `bytes` zero bytes to `file`.
bool Grow(const fs::path& file, size_t bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const char zeros[4096] = {};
  for (size_t done = 0; done < bytes;) {
    const ssize_t n = ::write(fd, zeros, std::min(sizeof zeros, bytes - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

TEST(FullDisk, LessThanAMebibyteLeftIsFullAndSaysWhere) {
  const test_support::TempDir temp("full-disk");
  ASSERT_FALSE(temp.path().empty()) << temp.error();
  const fs::path disk = temp.path() / "disk";
  fs::create_directories(disk);
  const fs::path report = temp.path() / "report.txt";
  const std::optional<int> code = test_support::InChildWithMemoryFileSystem(disk, "2m", [&] {
    std::ofstream out(report);
    // Half full: room enough. Then down to 512 KiB: full, for the folder and for a folder
    // below it still to be made.
    Grow(disk / "filler", 512 * 1024);
    out << platform::FullDiskAt(disk).value_or("room") << '\n';
    Grow(disk / "filler", 1024 * 1024);
    out << platform::FullDiskAt(disk).value_or("room") << '\n';
    out << platform::FullDiskAt(disk / "not" / "made").value_or("room") << '\n';
    out << platform::FullDiskWords(disk / "x") << '\n';
    out.close();
    return out ? 0 : 3;
  });
  if (!code) GTEST_SKIP() << test_support::kNoMountNamespace;
  ASSERT_EQ(*code, 0);
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string left = " is full: no space left (524288 bytes free)\n";
  EXPECT_EQ(text, "room\n"
                  "the disk holding " + disk.string() + left +
                  "the disk holding " + (disk / "not" / "made").string() + left +
                  "the disk holding " + (disk / "x").string() + left);
}

TEST(FullDisk, AFileSystemWithoutBlocksIsNeverFull) {
  EXPECT_FALSE(platform::FullDiskAt("/proc/no-such-root"));
  EXPECT_EQ(platform::FullDiskWords("/proc/x"), "the disk holding /proc/x is full: no space left");
}

}  // namespace
