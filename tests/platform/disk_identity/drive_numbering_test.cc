// Physical drive numbering over a planted block-device folder: disks on a bus count, virtual
// block devices (no "device" link) do not, and still get numbers of their own after the disks.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/disk_identity/disk_identity.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class DriveNumberingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    ASSERT_FALSE(root_.empty());
    block_ = root_ / "block";
    MakeEmptyTree();
  }

  // Empty block and device folders, as a machine without devices shows them.
  void MakeEmptyTree() {
    fs::remove_all(block_);
    fs::remove_all(root_ / "devices");
    fs::create_directories(root_ / "devices" / "pci0000:00" / "0000:00:02.0");
    fs::create_directories(block_);
  }

  // A device folder as sysfs shows it: a disk on a bus has a "device" link to its parent.
  void Plant(const std::string& name, bool on_bus) {
    const fs::path dir = root_ / "devices" / "virtual" / "block" / name;
    fs::create_directories(dir);
    if (on_bus) fs::create_directory_symlink(root_ / "devices" / "pci0000:00" / "0000:00:02.0",
                                             dir / "device");
    fs::create_directory_symlink(dir, block_ / name);
  }

  std::vector<std::string> PhysicalDrives() {
    std::vector<std::string> names;
    for (int n = 0; auto name = platform::PhysicalDriveName(n, block_); ++n) names.push_back(*name);
    return names;
  }

  test_support::TempDir temp_{"mirolan-blocks"};
  fs::path root_;
  fs::path block_;
};

TEST_F(DriveNumberingTest, VirtualDevicesAreNoPhysicalDrives) {
  struct Case {
    const char* name;
    std::vector<std::string> disks;    // on a bus
    std::vector<std::string> virtuals;  // without a "device" link
    std::vector<std::string> drives;    // physical drives 0, 1, ...
  };
  std::vector<std::string> sixteen_loops;
  for (int i = 0; i < 16; ++i) sixteen_loops.push_back("loop" + std::to_string(i));
  const std::vector<Case> cases = {
      {"loop devices before the disk", {"vda"}, {"loop0", "loop1", "loop7", "zram0"}, {"vda"}},
      {"sixteen loop devices", {"sda"}, sixteen_loops, {"sda"}},
      {"every kind of virtual device",
       {"nvme0n1", "sda", "sdb"},
       {"dm-0", "dm-1", "md0", "nbd0", "ram0", "zram0", "loop0"},
       {"nvme0n1", "sda", "sdb"}},
      {"only virtual devices", {}, {"loop0", "ram0"}, {}},
      {"no devices", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeEmptyTree();
    for (const std::string& name : c.disks) Plant(name, true);
    for (const std::string& name : c.virtuals) Plant(name, false);
    EXPECT_EQ(PhysicalDrives(), c.drives);
    EXPECT_EQ(platform::PhysicalDriveName(-1, block_), std::nullopt);
    for (size_t i = 0; i < c.drives.size(); ++i) {
      EXPECT_EQ(platform::DiskNumberOf(c.drives[i], block_), i) << c.drives[i];
    }
  }
}

// A virtual device still gets a number of its own, after every physical drive.
TEST_F(DriveNumberingTest, VirtualDevicesAreNumberedAfterTheDisks) {
  Plant("sdb", true);
  Plant("dm-0", false);
  Plant("loop3", false);
  Plant("sda", true);
  Plant("loop10", false);
  const std::vector<std::pair<std::string, uint32_t>> numbers = {
      {"sda", 0}, {"sdb", 1}, {"dm-0", 2}, {"loop10", 3}, {"loop3", 4}, {"sdc", 5}};
  for (const auto& [name, number] : numbers) {
    EXPECT_EQ(platform::DiskNumberOf(name, block_), number) << name;
  }
  EXPECT_EQ(platform::PhysicalDriveName(2, block_), std::nullopt);
}

// On this machine: every physical drive is a disk on a bus.
TEST(DriveNumbering, RealBlockFolderNumbersOnlyDisksOnABus) {
  for (int n = 0; auto name = platform::PhysicalDriveName(n); ++n) {
    EXPECT_TRUE(fs::exists(fs::path("/sys/block") / *name / "device")) << *name;
    EXPECT_EQ(platform::DiskNumberOf(*name), static_cast<uint32_t>(n));
  }
}

}  // namespace
