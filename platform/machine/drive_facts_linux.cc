// Drive facts from statvfs, /proc/self/mountinfo and /sys/block.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/disk_identity/disk_identity.h"
#include "platform/machine/drive_facts_internal.h"

namespace platform::internal {
namespace {

namespace fs = std::filesystem;

// One mount-table line: mount point, file-system type, source (often a /dev path) and the device
// from the major:minor field, left 0 when that field does not parse.
struct MountEntry {
  fs::path mount_point;
  std::string fs_type;
  std::string source;
  dev_t device = 0;
};

// Mount-table fields escape blanks and a few other bytes as "\ooo".
std::string Unescape(const std::string& s) {
  // Only a backslash followed by three octal digits is decoded, so "a\040b" becomes "a b"; any
  // other backslash is copied as is.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() &&
        std::all_of(s.begin() + i + 1, s.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Compares whole components, so /mnt/a is under /mnt but /mnt/ab is not; empty components of the
// prefix, such as the one a trailing slash makes, are skipped.
bool IsUnder(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// The mount holding `path` (already resolved): the longest mount point; a later mount wins a
// tie because it covers the earlier one.
std::optional<MountEntry> MountOf(const fs::path& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::optional<MountEntry> best;
  size_t best_depth = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majmin, root, mount_point;
    // Optional fields follow the mount point up to a lone "-", after which come the type and
    // source; lines too short for these are skipped.
    if (!(fields >> id >> parent >> majmin >> root >> mount_point)) continue;
    std::string token;
    while (fields >> token && token != "-") {
    }
    MountEntry e;
    if (!(fields >> e.fs_type)) continue;
    fields >> e.source;
    e.mount_point = Unescape(mount_point);
    e.source = Unescape(e.source);
    unsigned ma = 0, mi = 0;
    if (std::sscanf(majmin.c_str(), "%u:%u", &ma, &mi) == 2) e.device = makedev(ma, mi);
    if (!IsUnder(e.mount_point, path)) continue;
    // Depth counts components, e.g. "/" is 1 and "/home/user" is 3; the >= lets the later of two
    // equal mounts win.
    const size_t depth = static_cast<size_t>(std::distance(e.mount_point.begin(), e.mount_point.end()));
    if (!best || depth >= best_depth) {
      best = e;
      best_depth = depth;
    }
  }
  return best;
}

bool IsNetworkFs(std::string_view t) {
  static const char* const kNet[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph",
                                     "glusterfs", "fuse.sshfs", "davfs", "fuse.davfs2"};
  // Types are matched exactly, so a FUSE mount must appear with its full "fuse." name.
  return std::any_of(std::begin(kNet), std::end(kNet), [&](const char* n) { return t == n; });
}

}  // namespace
}  // namespace platform::internal

namespace platform {

std::wstring WindowsFileSystemName(std::string_view t) {
  using internal::IsNetworkFs;
  static const char* const kNative[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "zfs",
                                        "jfs", "reiserfs", "bcachefs", "nilfs2", "tmpfs", "ramfs",
                                        "overlay", "ntfs", "ntfs3", "fuseblk"};
  if (std::any_of(std::begin(kNative), std::end(kNative), [&](const char* n) { return t == n; }))
    return L"NTFS";
  if (IsNetworkFs(t)) return L"NTFS";
  if (t == "vfat" || t == "msdos") return L"FAT32";
  if (t == "exfat") return L"exFAT";
  if (t == "iso9660") return L"CDFS";
  if (t == "udf") return L"UDF";
  return std::wstring(t.begin(), t.end());
}

}  // namespace platform

namespace platform::internal {
namespace {

std::optional<std::string> ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string s;
  if (!std::getline(in, s)) return std::nullopt;
  return s;
}

std::optional<uint64_t> ReadNumber(const fs::path& file) {
  const auto s = ReadLine(file);
  if (!s || s->empty()) return std::nullopt;
  try {
    return std::stoull(*s);
  } catch (...) {
    return std::nullopt;
  }
}

// The whole-disk folder under /sys for a block device, following partitions and
// device-mapper/md layers down to the first disk beneath them.
std::optional<fs::path> DiskFolder(dev_t device) {
  // /sys/dev/block/<major>:<minor> is a link; resolving it gives the real sysfs folder whose
  // parent and file name the loop below relies on.
  std::error_code ec;
  fs::path dir = fs::canonical(fs::path("/sys/dev/block") /
                                   (std::to_string(major(device)) + ":" + std::to_string(minor(device))),
                               ec);
  if (ec) return std::nullopt;
  // Each round climbs from a partition to its disk and, for a device-mapper device, descends to
  // its first slave in sorted order; a stack deeper than eight steps gives nullopt.
  for (int depth = 0; depth < 8; ++depth) {
    if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();
    const fs::path slaves = dir / "slaves";
    const std::string name = dir.filename().string();
    if (name.starts_with("dm-") && fs::is_directory(slaves, ec)) {
      std::vector<fs::path> below;
      for (const auto& e : fs::directory_iterator(slaves, ec)) below.push_back(e.path());
      std::sort(below.begin(), below.end());
      // A device-mapper device with no slaves is taken as the disk itself.
      if (below.empty()) return dir;
      dir = fs::canonical(below.front(), ec);
      if (ec) return std::nullopt;
      continue;
    }
    return dir;
  }
  return std::nullopt;
}

// Checked in order, so a disk reached through USB reports USB even when it is NVMe or SATA; the
// rest is decided by name prefixes and path substrings.
uint32_t BusType(const fs::path& disk_dir, const std::string& name) {
  const std::string path = disk_dir.string();
  if (path.find("/usb") != std::string::npos) return BusTypeUsb;
  if (name.starts_with("nvme")) return BusTypeNvme;
  if (name.starts_with("mmcblk")) {
    const auto type = ReadLine(disk_dir / "device" / "type");
    return type && *type == "MMC" ? BusTypeMmc : BusTypeSd;
  }
  if (name.starts_with("loop")) return BusTypeFileBackedVirtual;
  if (name.starts_with("md")) return BusTypeRAID;
  if (path.find("/ata") != std::string::npos) return BusTypeSata;
  if (path.find("/virtio") != std::string::npos) return BusTypeScsi;  // a SCSI-class miniport on Windows
  if (path.find("/target") != std::string::npos) return BusTypeScsi;
  return BusTypeUnknown;
}

std::optional<DiskFacts> ReadDisk(dev_t device) {
  // Major 0 marks an anonymous device (tmpfs, overlay, network), which has no disk behind it.
  if (major(device) == 0) return std::nullopt;
  const auto dir = DiskFolder(device);
  if (!dir) return std::nullopt;
  DiskFacts d;
  d.name = dir->filename().string();
  d.number = DiskNumberOf(d.name);
  d.bus_type = BusType(*dir, d.name);
  // An unreadable file leaves the optional facts unset rather than false; only removable defaults
  // to false.
  d.removable = ReadNumber(*dir / "removable").value_or(0) != 0;
  if (auto rot = ReadNumber(*dir / "queue" / "rotational")) d.incurs_seek_penalty = *rot != 0;
  auto discard = ReadNumber(*dir / "queue" / "discard_max_hw_bytes");
  // Falls back to discard_max_bytes when the hardware limit cannot be read; any nonzero limit
  // means TRIM is enabled.
  if (!discard) discard = ReadNumber(*dir / "queue" / "discard_max_bytes");
  if (discard) d.trim_enabled = *discard > 0;
  // Only a SATA/ATA disk known to be non-rotational gets rate 1; an unset seek penalty does not
  // compare equal to false.
  if ((d.bus_type == BusTypeSata || d.bus_type == BusTypeAta) && d.incurs_seek_penalty == false)
    d.nominal_rotation_rate = 1;
  return d;
}

}  // namespace

DriveFacts ReadRealDriveFacts(wchar_t letter, const fs::path& folder) {
  DriveFacts f;
  f.letter = letter;
  f.folder = folder;
  std::error_code ec;
  // A missing folder, or one that is not a directory, yields DRIVE_NO_ROOT_DIR with every other
  // fact left empty.
  if (!fs::is_directory(folder, ec)) {
    f.drive_type = DRIVE_NO_ROOT_DIR;
    return f;
  }
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) == 0) {
    // Block counts are in fragment-size units; e.g. 1000 blocks of 4096 bytes give 4,096,000
    // bytes.
    f.total_bytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    f.free_bytes = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    f.available_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    f.read_only = (vfs.f_flag & ST_RDONLY) != 0;
    const uint64_t fsid = vfs.f_fsid;
    // Folds the 64-bit id into 32 bits by XORing its halves, e.g. 0x0000000100000002 gives 3.
    f.volume_serial = static_cast<uint32_t>(fsid ^ (fsid >> 32));
  }
  const fs::path real = fs::canonical(folder, ec);
  // The resolved path is matched, so a folder reached through a link finds the mount it really
  // lies on.
  const auto mount = ec ? std::nullopt : MountOf(real);
  std::string fs_type = mount ? mount->fs_type : std::string();
  if (!fs_type.empty()) f.file_system = WindowsFileSystemName(fs_type);

  struct stat st {};
  dev_t device = 0;
  if (::stat(folder.c_str(), &st) == 0) device = st.st_dev;
  if (major(device) == 0 && mount && mount->source.starts_with("/dev/")) {
    // btrfs and some others report an anonymous device; the mount source names the real one.
    struct stat src {};
    if (::stat(mount->source.c_str(), &src) == 0 && S_ISBLK(src.st_mode)) device = src.st_rdev;
  }
  f.disk = ReadDisk(device);

  // Network wins over optical, optical over removable; e.g. vfat on a disk flagged removable gives
  // DRIVE_REMOVABLE, and tmpfs gives DRIVE_FIXED.
  if (IsNetworkFs(fs_type)) {
    f.drive_type = DRIVE_REMOTE;
  } else if (fs_type == "iso9660" || fs_type == "udf" || (f.disk && f.disk->name.starts_with("sr"))) {
    f.drive_type = DRIVE_CDROM;
  } else if (f.disk && f.disk->removable) {
    f.drive_type = DRIVE_REMOVABLE;
  } else {
    f.drive_type = DRIVE_FIXED;
  }
  return f;
}

}  // namespace platform::internal
