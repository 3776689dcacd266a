/*
 * Tests for drive facts: DiskDriveMap grouping fixed drives by disk and picking the solid-state
 * drive with the most whole GiB free, ChooseDataDrive, IsDriveWritable, GetFileSystemName, and the
 * image disc type stored in the registry. The fixture makes a fresh machine root, maps D, E and F
 * to folders through MIROLAN_DRIVES, points TMPDIR inside the root, and gives every drive letter a
 * JSON description through platform::SetDriveFactOverrides. Tests then replace single letters'
 * descriptions with Set before building a DiskDriveMap or calling a chooser. ProductEnv is
 * initialised only after the root and the environment are in place.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "common/env/product_env.h"
#include "common/env/registry_number.h"
#include "common/sysinfo/disk_drive_map.h"
#include "common/sysinfo/disk_image_type.h"
#include "common/sysinfo/drive_choice.h"
#include "common/utils/registry.h"
#include "platform/base/wide.h"
#include "platform/machine/drive_facts.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// 2^30 = 1073741824 bytes.
constexpr uint64_t kGiB = uint64_t{1} << 30;
// The product's key under HKEY_LOCAL_MACHINE, where InstallPath and VDIImageDiscType are written
// and read.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zorvane\\Mirolan";

// One disk's answers; nullopt members are "not answered".
struct Disk {
  // Drives whose disks share a number are grouped onto one disk.
  uint32_t number = 1;
  uint32_t bus_type = 0x11;  // NVMe
  std::optional<bool> trim = true;
  std::optional<bool> seek_penalty = false;
  std::optional<int> rotation;
};

// Renders an answer as a JSON literal: nullopt becomes null, and true becomes the word true.
std::string Json(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "null"; }
std::string Json(const std::optional<int>& v) { return v ? std::to_string(*v) : "null"; }

// A fresh machine root with drives C..F (real folders) whose facts the test sets.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmpdir = std::getenv("TMPDIR");
    // TMPDIR is saved, or recorded as absent, before it is redirected, so TearDown can restore it
    // exactly.
    saved_tmpdir_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ASSERT_FALSE(temp_.path().empty()) << temp_.error();
    root_ = temp_.path();
    machine_root_.emplace(root_);
    fs::create_directories(root_ / "tmp");
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    std::string drives;
    for (char letter : {'D', 'E', 'F'}) {
      // letter - 'A' + 'a' lowercases the letter, so D maps to folder drive_d.
      const fs::path folder = root_ / fmt::format("drive_{}", char(letter - 'A' + 'a'));
      fs::create_directories(folder);
      // A separator goes only between entries, giving
      // "D=<root>/drive_d;E=<root>/drive_e;F=<root>/drive_f".
      drives += fmt::format("{}{}={}", drives.empty() ? "" : ";", letter, folder.string());
    }
    setenv("MIROLAN_DRIVES", drives.c_str(), 1);
    // Every drive starts as a plain fixed NTFS drive without a disk.
    for (wchar_t letter : {L'C', L'D', L'E', L'F'}) Set(letter, 0, std::nullopt);
    ProductEnv::Instance().Init(L"Mirolan");
  }
  void TearDown() override {
    // The machine root override ends before its folder is removed; temp_ is declared first, so it
    // is destroyed last.
    machine_root_.reset();
    unsetenv("MIROLAN_DRIVES");
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (saved_tmpdir_) setenv("TMPDIR", saved_tmpdir_->c_str(), 1); else unsetenv("TMPDIR");
  }

  static void Set(wchar_t letter, uint64_t available, const std::optional<Disk>& disk,
                  const std::string& extra = "") {
    std::string disk_json = "null";
    if (disk) {
      disk_json = fmt::format(
          R"({{"number":{},"name":"d{}","bus_type":{},"removable":false,"trim_enabled":{},)"
          R"("incurs_seek_penalty":{},"nominal_rotation_rate":{}}})",
          disk->number, disk->number, disk->bus_type, Json(disk->trim), Json(disk->seek_penalty),
          Json(disk->rotation));
    }
    const std::string json = fmt::format(
        R"({{"drive_type":3,"file_system":"NTFS","read_only":false,"total_bytes":{},)"
        R"("free_bytes":{},"available_bytes":{},"disk":{}{}}})",
        available + kGiB, available, available, disk_json, extra.empty() ? "" : "," + extra);
    // A failed ASSERT here returns only from Set; the calling test keeps running with the old
    // facts.
    ASSERT_TRUE(platform::SetDriveFactOverrides(letter, json)) << json;
  }

  test_support::TempDir temp_{"drive_test"};  // removed last
  fs::path root_;
  std::optional<test_support::ScopedMachineRoot> machine_root_;
  std::optional<std::string> saved_tmpdir_;
};

// Trim on and no seek penalty, with rotation unanswered, makes a drive solid-state.
Disk Ssd(uint32_t number) { return Disk{number, 0x11, true, false, std::nullopt}; }
Disk Hdd(uint32_t number) { return Disk{number, 0xB, false, true, 7200}; }

TEST_F(DriveTest, MapGroupsFixedDrivesByDisk) {
  Set(L'C', 10 * kGiB, Ssd(1));
  Set(L'D', 10 * kGiB, Ssd(1));
  Set(L'E', 10 * kGiB, Hdd(2));
  // C and D share disk 1; F's later drive_type of 2 removes it from the map.
  Set(L'F', 10 * kGiB, Hdd(3), R"("drive_type":2)");  // removable: not in the map
  DiskDriveMap map;
  ASSERT_EQ(map.disks().size(), 2u);
  EXPECT_EQ(map.disks().at(1), (std::vector<wchar_t>{L'C', L'D'}));
  EXPECT_EQ(map.disks().at(2), (std::vector<wchar_t>{L'E'}));
}

TEST_F(DriveTest, DrivesWithoutDiskAreLeftOut) {
  DiskDriveMap map;  // every drive is diskless (SetUp)
  EXPECT_TRUE(map.disks().empty());
  const SsdDrive best = map.FindSsdDrives();
  EXPECT_EQ(best.letter, 0);
  EXPECT_EQ(best.free_gib, 0u);
  EXPECT_TRUE(map.ssd_letters().empty());
}

TEST_F(DriveTest, SolidStateClassification) {
  struct Case {
    const char* label;
    Disk disk;
    bool solid;
  };
  // Read from the table: trim off, a seek penalty or a rotation rate above 1 makes a drive not
  // solid-state, while missing answers and rates of 0 or 1 leave it solid-state.
  const Case cases[] = {
      {"answers nothing", {1, 0, std::nullopt, std::nullopt, std::nullopt}, true},
      {"trim on", {1, 0, true, std::nullopt, std::nullopt}, true},
      {"trim off", {1, 0, false, std::nullopt, std::nullopt}, false},
      {"seek penalty", {1, 0, true, true, std::nullopt}, false},
      {"no seek penalty", {1, 0, std::nullopt, false, std::nullopt}, true},
      {"rotation 1", {1, 0, true, false, 1}, true},
      {"rotation 0 (not reported)", {1, 0, true, false, 0}, true},
      {"rotation 7200", {1, 0, true, false, 7200}, false},
      {"rotation 1 but trim off", {1, 0, false, false, 1}, false},
  };
  for (const Case& c : cases) {
    // Only C gets a disk in each case; D to F stay diskless from SetUp, so C is the only drive
    // that can be solid-state.
    Set(L'C', 30 * kGiB, c.disk);
    DiskDriveMap map;
    const SsdDrive best = map.FindSsdDrives();
    EXPECT_EQ(map.ssd_letters() == std::vector<wchar_t>{L'C'}, c.solid) << c.label;
    EXPECT_EQ(best.letter, c.solid ? L'C' : 0) << c.label;
  }
}

TEST_F(DriveTest, BestSolidStateDriveHasMostWholeGiB) {
  Set(L'C', 30 * kGiB, Ssd(1));
  // 50.5 GiB counts as 50 whole GiB, which still beats C's 30 and F's 40; E has 80 but is a hard
  // disk.
  Set(L'D', 50 * kGiB + kGiB / 2, Ssd(1));
  Set(L'E', 80 * kGiB, Hdd(2));
  Set(L'F', 40 * kGiB, Ssd(3));
  DiskDriveMap map;
  const SsdDrive best = map.FindSsdDrives();
  EXPECT_EQ(best.letter, L'D');
  EXPECT_EQ(best.free_gib, 50u);
  EXPECT_EQ(map.ssd_letters(), (std::vector<wchar_t>{L'C', L'D', L'F'}));
}

TEST_F(DriveTest, TieInWholeGiBKeepsTheFirstFound) {
  Set(L'D', 40 * kGiB + 100, Ssd(1));
  // Both floor to 40 whole GiB, so the extra bytes on E do not matter and D, found first, wins.
  Set(L'E', 40 * kGiB + kGiB - 1, Ssd(2));  // more bytes, same whole GiB
  DiskDriveMap map;
  EXPECT_EQ(map.FindSsdDrives().letter, L'D');
}

TEST_F(DriveTest, SolidStateDriveUnderOneGiBIsListedButNeverChosen) {
  // 800 MiB floors to 0 whole GiB: the drive is listed as solid-state but cannot be chosen.
  Set(L'D', 800ull << 20, Ssd(1));
  DiskDriveMap map;
  const SsdDrive best = map.FindSsdDrives();
  EXPECT_EQ(map.ssd_letters(), (std::vector<wchar_t>{L'D'}));
  EXPECT_EQ(best.letter, 0);
  EXPECT_EQ(best.free_gib, 0u);
}

TEST_F(DriveTest, DataDriveMostAvailableLaterLetterWinsTie) {
  Set(L'C', 10 * kGiB, Hdd(1));
  Set(L'D', 20 * kGiB, Hdd(2));
  // The data drive goes by available bytes whatever the disk type; D and E tie at 20 GiB and the
  // later letter, E, wins.
  Set(L'E', 20 * kGiB, Ssd(3));
  Set(L'F', 5 * kGiB, Ssd(4));
  const DataDrive d = ChooseDataDrive();
  EXPECT_EQ(d.letter, L'E');
  EXPECT_EQ(d.free_bytes, 20 * kGiB);
}

TEST_F(DriveTest, DataDriveSkipsWhatDoesNotQualify) {
  Set(L'C', 1 * kGiB, Hdd(1));
  Set(L'D', 90 * kGiB, Ssd(2), R"("file_system":"FAT32")");
  Set(L'E', 80 * kGiB, Disk{3, 0x7, true, false, std::nullopt});  // on USB
  Set(L'F', 70 * kGiB, Ssd(4), R"("read_only":true)");
  // FAT32 on D, USB on E and read-only on F each disqualify a drive, so C wins with only 1 GiB.
  const DataDrive d = ChooseDataDrive();
  EXPECT_EQ(d.letter, L'C');
  EXPECT_EQ(d.free_bytes, 1 * kGiB);
  // The USB drive can still be solid-state.
  DiskDriveMap map;
  // The USB bus keeps E out of the data-drive choice but not out of the solid-state list.
  map.FindSsdDrives();
  EXPECT_NE(std::find(map.ssd_letters().begin(), map.ssd_letters().end(), L'E'),
            map.ssd_letters().end());
}

TEST_F(DriveTest, DataDriveAcceptsReFSAnyCaseAndZeroBytes) {
  Set(L'C', 0, std::nullopt, R"("file_system":"exFAT")");
  // "refs" in lower case qualifies even with 0 bytes available; exFAT, FAT32 and CDFS do not.
  Set(L'D', 0, std::nullopt, R"("file_system":"refs")");
  Set(L'E', 9 * kGiB, std::nullopt, R"("file_system":"FAT32")");
  Set(L'F', 9 * kGiB, std::nullopt, R"("file_system":"CDFS")");
  const DataDrive d = ChooseDataDrive();
  EXPECT_EQ(d.letter, L'D');
  EXPECT_EQ(d.free_bytes, 0u);
}

TEST_F(DriveTest, NoQualifyingDriveGivesCWithZero) {
  for (wchar_t letter : {L'C', L'D', L'E', L'F'})
    Set(letter, 50 * kGiB, Ssd(1), R"("file_system":"FAT32")");
  const DataDrive d = ChooseDataDrive();
  // With no drive qualifying, the answer is C with 0 bytes.
  EXPECT_EQ(d.letter, L'C');
  EXPECT_EQ(d.free_bytes, 0u);
}

TEST_F(DriveTest, DriveWhereNoFileCanBeCreatedIsNeverTheDataDrive) {
  // /proc takes no new files, not even from root.
  setenv("MIROLAN_DRIVES", "G=/proc", 1);
  Set(L'G', 500 * kGiB, std::nullopt);
  Set(L'C', 1 * kGiB, std::nullopt);
  EXPECT_FALSE(IsDriveWritable(L'G'));
  EXPECT_EQ(ChooseDataDrive().letter, L'C');
}

TEST_F(DriveTest, WriteTestLeavesUsersFilesAndNothingElse) {
  const fs::path c = root_ / "drive_c";
  std::ofstream(c / "mirolan_temp.txt") << "user data";
  // The write test must leave the folder's entry count unchanged and keep the user's own file of
  // the same name.
  const auto before = std::distance(fs::directory_iterator(c), fs::directory_iterator());
  EXPECT_TRUE(IsDriveWritable(L'C'));
  // A lower-case letter is accepted as well.
  EXPECT_TRUE(IsDriveWritable(L'c'));
  const auto after = std::distance(fs::directory_iterator(c), fs::directory_iterator());
  EXPECT_EQ(before, after);
  std::ifstream in(c / "mirolan_temp.txt");
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "user data");
}

TEST_F(DriveTest, WriteTestFailsOnReadOnlyOrMissingDrive) {
  Set(L'D', kGiB, std::nullopt, R"("read_only":true)");
  // A read-only fact fails the test even though D's folder exists; Q has no folder mapped at all.
  EXPECT_FALSE(IsDriveWritable(L'D'));
  EXPECT_FALSE(IsDriveWritable(L'Q'));  // no folder
}

TEST_F(DriveTest, FileSystemName) {
  Set(L'D', kGiB, std::nullopt, R"("file_system":"FAT32")");
  EXPECT_EQ(GetFileSystemName(L'D'), L"FAT32");
  EXPECT_EQ(GetFileSystemName(L'C'), L"NTFS");
  // A letter with no facts gives an empty result rather than a name.
  EXPECT_FALSE(GetFileSystemName(L'Q'));
}

TEST_F(DriveTest, RealFactsGiveAUsableAnswer) {
  // Overrides and the drive map are cleared, so this runs on the real machine and checks only that
  // the letter lies between C and Z.
  platform::ClearDriveFactOverrides();
  unsetenv("MIROLAN_DRIVES");
  DiskDriveMap map;
  map.FindSsdDrives();
  const DataDrive d = ChooseDataDrive();
  EXPECT_GE(d.letter, L'C');
  EXPECT_LE(d.letter, L'Z');
}

// The image folder lies under InstallPath, which the test points at a drive.
void PlaceProgramOn(const fs::path& folder) {
  // InstallPath is folder/Mirolan; the image folder "Image" is expected beneath it.
  ASSERT_TRUE(utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, kProductKey, L"InstallPath",
                                    platform::WideFromPath(folder / "Mirolan")));
}

std::optional<uint64_t> StoredDiscType() {
  // Empty when the value has not been stored.
  return env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, L"VDIImageDiscType");
}

TEST_F(DriveTest, ImageDiscTypeFollowsTheImageFolder) {
  Set(L'C', 10 * kGiB, Hdd(1));
  Set(L'D', 10 * kGiB, Ssd(2));

  PlaceProgramOn(root_ / "drive_d");
  DetectImageDiscType();
  // The program is on D, a solid-state drive, so 1 is stored and the Image folder is created.
  EXPECT_EQ(StoredDiscType(), uint64_t{1});
  EXPECT_TRUE(fs::is_directory(root_ / "drive_d" / "Mirolan" / "Image"));

  PlaceProgramOn(root_ / "drive_c");
  DetectImageDiscType();
  EXPECT_EQ(StoredDiscType(), uint64_t{0});

  // No solid-state drive at all.
  Set(L'D', 10 * kGiB, Hdd(2));
  PlaceProgramOn(root_ / "drive_d");
  DetectImageDiscType();
  EXPECT_EQ(StoredDiscType(), uint64_t{0});
}

TEST_F(DriveTest, ImageDiscTypeIsMeasuredOnceAndTheFirstReadValueKept) {
  Set(L'C', 10 * kGiB, Ssd(1));
  PlaceProgramOn(root_ / "drive_c");
  // Nothing stored yet: 0, and the background measurement starts.
  EXPECT_EQ(GetImageDiscType(), 0);
  // Polls up to 500 × 10 ms = 5 s for the stored value.
  for (int i = 0; i < 500 && !StoredDiscType(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(StoredDiscType(), uint64_t{1});
  EXPECT_EQ(GetImageDiscType(), 1);
  // Read once, kept for the process.
  ASSERT_TRUE(utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey,
                                   L"VDIImageDiscType", 0));
  EXPECT_EQ(GetImageDiscType(), 1);
}

}  // namespace
