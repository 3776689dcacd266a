/*
 * Answers identity queries about physical disks from /sys/block and /dev. Drive numbers come from
 * a single ordering, BlockDevicesInDriveOrder, rebuilt on every call; PhysicalDriveName indexes
 * into it and DiskNumberOf searches it. The three ATA IDENTIFY variants each open /dev/<name>
 * through DeviceFd, issue one ioctl and yield 512 bytes. ReadStorageDescriptor reads sysfs text
 * attributes and falls back through alternative files.
 */
#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/base/file_contents.h"
#include "platform/disk_identity/disk_identity.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Owns one open device descriptor.
class DeviceFd {
 public:
  explicit DeviceFd(const std::string& device_name) {
    // An empty name or one containing a slash leaves the descriptor at -1, so only entries
    // directly under /dev are opened.
    if (device_name.empty() || device_name.find('/') != std::string::npos) return;
    fd_ = ::open(("/dev/" + device_name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~DeviceFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeviceFd(const DeviceFd&) = delete;
  DeviceFd& operator=(const DeviceFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A sysfs attribute without its final line end; nullopt when missing or empty.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::optional<std::string> text = platform::ReadFileBytes(path);
  if (!text) return std::nullopt;
  // Only one trailing newline is removed and other whitespace stays, since the texts are meant to
  // be untrimmed.
  if (!text->empty() && text->back() == '\n') text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

// The unit serial number page (0x80): a 4-byte header, then the serial.
std::optional<std::string> ReadVpdSerial(const fs::path& path) {
  auto page = ReadAttribute(path);
  if (!page || page->size() <= 4) return std::nullopt;
  // Bytes 2 and 3 hold the page length, big-endian: 0x00,0x0C gives 12. The substr is clamped to
  // the bytes actually read, so a larger length cannot reach past them.
  const size_t length = (static_cast<uint8_t>((*page)[2]) << 8) | static_cast<uint8_t>((*page)[3]);
  return page->substr(4, std::min(length, page->size() - 4));
}

struct BlockDevice {
  std::string name;
  bool is_virtual = false;
};

// The block devices, disks on a bus first, then the virtual ones (no "device" link: loop, ram,
// zram, dm-*, md, nbd), each group in name order.
std::vector<BlockDevice> BlockDevicesInDriveOrder(const fs::path& block_folder) {
  std::vector<BlockDevice> devices;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(block_folder, ec)) {
    std::error_code link_ec;
    devices.push_back({entry.path().filename().string(),
                       !fs::exists(entry.path() / "device", link_ec)});
  }
  // false sorts before true, so bus disks come first: sda, sdb, loop0 become 0, 1, 2.
  std::sort(devices.begin(), devices.end(), [](const BlockDevice& a, const BlockDevice& b) {
    return std::tie(a.is_virtual, a.name) < std::tie(b.is_virtual, b.name);
  });
  return devices;
}

}  // namespace

std::optional<std::string> PhysicalDriveName(int number, const fs::path& block_folder) {
  if (number < 0) return std::nullopt;
  const std::vector<BlockDevice> devices = BlockDevicesInDriveOrder(block_folder);
  if (static_cast<size_t>(number) >= devices.size()) return std::nullopt;
  const BlockDevice& device = devices[static_cast<size_t>(number)];
  // An index past the physical disks lands in the virtual group and is not a drive.
  if (device.is_virtual) return std::nullopt;
  return device.name;
}

uint32_t DiskNumberOf(const std::string& device_name, const fs::path& block_folder) {
  const std::vector<BlockDevice> devices = BlockDevicesInDriveOrder(block_folder);
  const auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const BlockDevice& d) { return d.name == device_name; });
  // With no match the iterator is end, so the result is devices.size(), one past every device.
  return static_cast<uint32_t>(it - devices.begin());
}

std::optional<AtaIdentifyData> AtaIdentifyFromKernel(const std::string& device_name) {
  DeviceFd fd(device_name);
  if (!fd.ok()) return std::nullopt;
  AtaIdentifyData data{};
  if (::ioctl(fd.get(), HDIO_GET_IDENTITY, data.data()) != 0) return std::nullopt;
  return data;
}

std::optional<AtaIdentifyData> AtaIdentifyThroughScsi(const std::string& device_name) {
  DeviceFd fd(device_name);
  if (!fd.ok()) return std::nullopt;
  AtaIdentifyData data{};
  uint8_t cdb[16] = {};
  cdb[0] = 0x85;         // ATA PASS-THROUGH(16)
  cdb[1] = 4 << 1;       // protocol: PIO data-in
  // 0x0E sets T_DIR (from device), BYT_BLOK (count in blocks) and T_LENGTH 2 (length in the sector
  // count field); byte 1, 4<<1, is 0x08.
  cdb[2] = 0x0E;         // data from the device, length in sectors, taken from the count
  cdb[6] = 1;            // one sector
  cdb[14] = 0xEC;        // IDENTIFY DEVICE
  uint8_t sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof(cdb);
  io.mx_sb_len = sizeof(sense);
  io.dxfer_len = static_cast<unsigned>(data.size());
  io.dxferp = data.data();
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = 10000;
  if (::ioctl(fd.get(), SG_IO, &io) != 0) return std::nullopt;
  // A successful ioctl only means the request was delivered; the driver's info bits and the SCSI
  // status must also report success before the data is used.
  if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.status != 0) return std::nullopt;
  return data;
}

std::optional<AtaIdentifyData> AtaIdentifyByDriveCommand(const std::string& device_name) {
  DeviceFd fd(device_name);
  if (!fd.ok()) return std::nullopt;
  // Command, sector number, feature, sector count; the data follows.
  uint8_t buffer[4 + 512] = {0xEC, 0, 0, 1};
  // The kernel rewrites the buffer in place, four status bytes followed by the sector, so the data
  // is copied from offset 4.
  if (::ioctl(fd.get(), HDIO_DRIVE_CMD, buffer) != 0) return std::nullopt;
  AtaIdentifyData data{};
  std::memcpy(data.data(), buffer + 4, data.size());
  return data;
}

std::optional<StorageDescriptorTexts> ReadStorageDescriptor(const std::string& device_name,
                                                            const fs::path& block_folder) {
  if (device_name.empty() || device_name.find('/') != std::string::npos) return std::nullopt;
  const fs::path disk = block_folder / device_name;
  std::error_code ec;
  // Only a missing device folder gives nullopt; a folder with none of the attributes still yields
  // texts whose fields are all empty.
  if (!fs::is_directory(disk, ec)) return std::nullopt;
  StorageDescriptorTexts texts;
  texts.model = ReadAttribute(disk / "device" / "model");
  texts.revision = ReadAttribute(disk / "device" / "firmware_rev");
  if (!texts.revision) texts.revision = ReadAttribute(disk / "device" / "rev");
  texts.serial = ReadAttribute(disk / "device" / "serial");
  if (!texts.serial) texts.serial = ReadAttribute(disk / "serial");
  if (!texts.serial) texts.serial = ReadVpdSerial(disk / "device" / "vpd_pg80");
  return texts;
}

}  // namespace platform
