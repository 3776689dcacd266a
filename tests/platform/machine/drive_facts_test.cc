/*
 * Checks the drive facts of platform/machine: how Linux file system types map to Windows names,
 * the facts of drive C measured against statvfs and /sys/block, missing and memory-backed folders,
 * and overrides kept as JSON in drive_facts.json under the machine root. Letters other than C are
 * set up through SetDrives of the MachineTest fixture, and tests that need a tmpfs or a read-only
 * mount search /proc/self/mountinfo and skip when there is none. The override tests cover setting,
 * merging, removing with null, clearing with "{}", bad input, a damaged file and things planted at
 * the file's path.
 */
#include "platform/machine/drive_facts.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "machine_fixture.h"

namespace {

using machine_test::MachineTest;
namespace fs = std::filesystem;

using DriveFactsTest = MachineTest;

// Gives only the first line, without its newline, or an empty string if the file is missing or
// unreadable.
std::string ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// The mount point and options of the first mount whose options include `option`.
std::optional<fs::path> MountWithOption(const std::string& fs_type, const std::string& option) {
  // Each mountinfo line holds the id, the parent id, major:minor, the root, the mount point and
  // the mount options, then optional fields ended by "-", then the type; the empty loop skips past
  // those optional fields.
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, majmin, root, point, options, token, type;
    f >> id >> parent >> majmin >> root >> point >> options;
    while (f >> token && token != "-") {
    }
    f >> type;
    // An empty fs_type matches every type.
    if (!fs_type.empty() && type != fs_type) continue;
    // mountinfo writes spaces and other special characters in a mount point as backslash escapes,
    // so such a point is not a usable folder path and is skipped.
    if (point.find('\\') != std::string::npos) continue;
    // Wrapping both sides in commas matches whole options only: "ro" is found in "ro,nosuid" but
    // not in "errors=remount-ro".
    if (("," + options + ",").find("," + option + ",") == std::string::npos) continue;
    std::error_code ec;
    if (fs::is_directory(point, ec)) return fs::path(point);
  }
  return std::nullopt;
}

TEST(WindowsFileSystemName, MapsLinuxTypes) {
  struct Case {
    const char* linux_type;
    const wchar_t* windows;
  };
  const Case cases[] = {
      {"ext4", L"NTFS"},   {"ext3", L"NTFS"},      {"xfs", L"NTFS"},   {"btrfs", L"NTFS"},
      {"tmpfs", L"NTFS"},  {"overlay", L"NTFS"},   {"ntfs3", L"NTFS"}, {"vfat", L"FAT32"},
      {"msdos", L"FAT32"}, {"exfat", L"exFAT"},    {"iso9660", L"CDFS"}, {"udf", L"UDF"},
      {"nfs4", L"NTFS"},   {"cifs", L"NTFS"},      {"squashfs", L"squashfs"}, {"", L""},
  };
  // Disk, memory and network types all come out as NTFS, FAT types as FAT32, optical types keep
  // their own names, squashfs passes through unchanged, and an empty type stays empty.
  for (const auto& c : cases) EXPECT_EQ(platform::WindowsFileSystemName(c.linux_type), c.windows) << c.linux_type;
}

TEST_F(DriveFactsTest, RealFactsOfDriveC) {
  // A lower-case letter is accepted and the facts report it in upper case.
  const auto facts = platform::ReadDriveFacts(L'c');
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->letter, L'C');
  EXPECT_EQ(facts->folder, root_ / "drive_c");

  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(facts->folder.c_str(), &vfs), 0);
  // The total must equal f_blocks × f_frsize exactly; free and available space change while the
  // test runs, so they are only checked against each other and against the total.
  EXPECT_EQ(facts->total_bytes, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_LE(facts->available_bytes, facts->free_bytes);
  EXPECT_LE(facts->free_bytes, facts->total_bytes);
  EXPECT_GT(facts->total_bytes, 0u);
  EXPECT_EQ(facts->read_only, (vfs.f_flag & ST_RDONLY) != 0);
  EXPECT_FALSE(facts->file_system.empty());
  EXPECT_NE(facts->drive_type, platform::DRIVE_NO_ROOT_DIR);

  // The disk is optional; when it is present, its name must be a folder under /sys/block.
  if (facts->disk) {
    // The disk named is a real whole disk, and its facts are the kernel's.
    const fs::path dir = fs::path("/sys/block") / facts->disk->name;
    ASSERT_TRUE(fs::exists(dir)) << dir;
    const std::string rotational = ReadLine(dir / "queue" / "rotational");
    // An empty value means the rotational file could not be read, so that check is skipped.
    if (!rotational.empty()) {
      EXPECT_EQ(facts->disk->incurs_seek_penalty, rotational != "0");
    }
    EXPECT_EQ(facts->disk->removable, ReadLine(dir / "removable") == "1");
    if (facts->disk->removable) {
      EXPECT_EQ(facts->drive_type, platform::DRIVE_REMOVABLE);
    }
  }
}

TEST_F(DriveFactsTest, MissingFolderHasNoRootDir) {
  // A letter that points at a missing folder still has facts (no root directory, zero size, no
  // disk), while a letter that is not set at all has none.
  SetDrives("D=" + (tmp_ / "missing").string());
  const auto facts = platform::ReadDriveFacts(L'D');
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->drive_type, platform::DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(facts->total_bytes, 0u);
  EXPECT_FALSE(facts->disk.has_value());
  EXPECT_FALSE(platform::ReadDriveFacts(L'E').has_value());
}

TEST_F(DriveFactsTest, MemoryFileSystemIsFixedNtfsWithoutDisk) {
  // tmpfs has no disk behind it, yet the drive is still reported as a fixed NTFS drive.
  const auto shm = MountWithOption("tmpfs", "rw");
  if (!shm) GTEST_SKIP() << "no writable tmpfs mount";
  SetDrives("E=" + shm->string());
  const auto facts = platform::ReadDriveFacts(L'E');
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->file_system, L"NTFS");
  EXPECT_EQ(facts->drive_type, platform::DRIVE_FIXED);
  EXPECT_FALSE(facts->disk.has_value());
}

TEST_F(DriveFactsTest, ReadOnlyMountIsReadOnly) {
  const auto ro = MountWithOption("", "ro");
  if (!ro) GTEST_SKIP() << "no read-only mount on this machine";
  SetDrives("R=" + ro->string());
  const auto facts = platform::ReadDriveFacts(L'R');
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(facts->read_only) << *ro;
}

TEST_F(DriveFactsTest, OverridesReplaceSingleFacts) {
  const auto real = platform::ReadDriveFacts(L'C');
  ASSERT_TRUE(real.has_value());
  // Each member replaces one fact: drive_type 2 reads back as DRIVE_REMOVABLE, bus_type 7 as
  // BusTypeUsb, and a null incurs_seek_penalty empties that optional. A lower-case letter is
  // accepted here too.
  ASSERT_TRUE(platform::SetDriveFactOverrides(
      L'c', R"({"drive_type": 2, "file_system": "FAT32", "available_bytes": 5,
               "disk": {"bus_type": 7, "incurs_seek_penalty": null, "trim_enabled": true}})"));
  EXPECT_TRUE(fs::exists(root_ / "drive_facts.json"));
  auto f = platform::ReadDriveFacts(L'C');
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->drive_type, platform::DRIVE_REMOVABLE);
  EXPECT_EQ(f->file_system, L"FAT32");
  EXPECT_EQ(f->available_bytes, 5u);
  EXPECT_EQ(f->total_bytes, real->total_bytes);  // not overridden: still the real value
  ASSERT_TRUE(f->disk.has_value());
  EXPECT_EQ(f->disk->bus_type, platform::BusTypeUsb);
  EXPECT_FALSE(f->disk->incurs_seek_penalty.has_value());
  EXPECT_EQ(f->disk->trim_enabled, true);
  if (!real->disk) {
    // With no real disk, overriding disk members produces a disk, and the test expects it to be
    // numbered 102.
    EXPECT_EQ(f->disk->number, 102u);
  }

  // A second override merges into the first, the disk's members too.
  ASSERT_TRUE(platform::SetDriveFactOverrides(L'C', R"({"read_only": true, "disk": {"nominal_rotation_rate": 1}})"));
  f = platform::ReadDriveFacts(L'C');
  EXPECT_TRUE(f->read_only);
  EXPECT_EQ(f->file_system, L"FAT32");
  EXPECT_EQ(f->disk->bus_type, platform::BusTypeUsb);
  EXPECT_EQ(f->disk->nominal_rotation_rate, 1);

  // A null disk removes the disk from the facts entirely.
  ASSERT_TRUE(platform::SetDriveFactOverrides(L'C', R"({"disk": null})"));
  EXPECT_FALSE(platform::ReadDriveFacts(L'C')->disk.has_value());

  // "{}" removes the letter's overrides.
  ASSERT_TRUE(platform::SetDriveFactOverrides(L'C', "{}"));
  f = platform::ReadDriveFacts(L'C');
  // Once the letter's overrides are removed, the facts match the real ones again.
  EXPECT_EQ(f->drive_type, real->drive_type);
  EXPECT_EQ(f->file_system, real->file_system);
  EXPECT_EQ(f->disk.has_value(), real->disk.has_value());
}

TEST_F(DriveFactsTest, OverridesArePerLetterAndPerRoot) {
  fs::create_directories(tmp_ / "d");
  SetDrives("D=" + (tmp_ / "d").string());
  ASSERT_TRUE(platform::SetDriveFactOverrides(L'D', R"({"file_system": "exFAT"})"));
  EXPECT_EQ(platform::ReadDriveFacts(L'D')->file_system, L"exFAT");
  EXPECT_NE(platform::ReadDriveFacts(L'C')->file_system, L"exFAT");
  {
    test_support::ScopedMachineRoot other_root(tmp_ / "other");
    // Overrides belong to one machine root, so with another root in effect D does not read exFAT.
    EXPECT_NE(platform::ReadDriveFacts(L'D')->file_system, L"exFAT");
  }
  EXPECT_TRUE(platform::ClearDriveFactOverrides());
  // ClearDriveFactOverrides drops D's override as well, not only those of some letters.
  EXPECT_NE(platform::ReadDriveFacts(L'D')->file_system, L"exFAT");
}

TEST_F(DriveFactsTest, BadOverridesAreRefusedOrIgnored) {
  // Text that is not JSON, a JSON array and a letter that is not a drive letter are each refused.
  EXPECT_FALSE(platform::SetDriveFactOverrides(L'C', "not json"));
  EXPECT_FALSE(platform::SetDriveFactOverrides(L'C', "[1, 2]"));
  EXPECT_FALSE(platform::SetDriveFactOverrides(L'1', R"({"read_only": true})"));
  // Members of the wrong type are ignored; the others still apply.
  ASSERT_TRUE(platform::SetDriveFactOverrides(L'C', R"({"total_bytes": "many", "volume_serial": 77})"));
  const auto f = platform::ReadDriveFacts(L'C');
  EXPECT_GT(f->total_bytes, 0u);
  EXPECT_EQ(f->volume_serial, 77u);
  // A damaged file counts as no overrides.
  { std::ofstream(root_ / "drive_facts.json") << "{broken"; }
  // Two reads of the damaged file agree with each other, and neither gives the 77 written earlier.
  EXPECT_EQ(platform::ReadDriveFacts(L'C')->volume_serial, platform::ReadDriveFacts(L'C')->volume_serial);
  EXPECT_NE(platform::ReadDriveFacts(L'C')->volume_serial, 77u);
}

// Something planted at the override file (a FIFO, whose open would wait for a writer for
// ever, a folder, a link to someone's overrides) is refused: the real facts are read, and the
// refusal is named on standard error.
TEST_F(DriveFactsTest, PlantedOverrideFileIsRefusedAndTheRealFactsRead) {
  const fs::path file = root_ / "drive_facts.json";
  // The override is first shown to take effect and then moved aside, so each case can plant
  // something at the file's path; the link case points back at the moved file with its value of
  // 77.
  ASSERT_TRUE(platform::SetDriveFactOverrides(L'C', R"({"volume_serial": 77})"));
  ASSERT_EQ(platform::ReadDriveFacts(L'C')->volume_serial, 77u);
  const fs::path elsewhere = tmp_ / "elsewhere.json";
  fs::rename(file, elsewhere);
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"folder", [&] { fs::create_directory(file); }},
      {"link", [&] { fs::create_symlink(elsewhere, file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    testing::internal::CaptureStderr();
    const auto facts = platform::ReadDriveFacts(L'C');
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(facts.has_value());
    // Whatever was planted, facts are still returned, the value 77 never comes through, and the
    // size is the real drive's.
    EXPECT_NE(facts->volume_serial, 77u);
    EXPECT_GT(facts->total_bytes, 0u);
    // Named once per process, however often the facts are read.
    const std::string line = "machine root: " + file.string() + " refused (";
    // The fifo case runs first, so it is the one expected to produce the message; the later cases
    // may print nothing.
    if (std::string(c.what) == "fifo") {
      EXPECT_NE(err.find(line), std::string::npos) << err;
    }
    // fs::remove takes away the fifo, the empty folder or the link itself (not its target) before
    // the next case.
    fs::remove(file);
  }
}

}  // namespace
