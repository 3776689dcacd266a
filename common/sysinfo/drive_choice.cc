/*
 * Picks the data drive by scanning the drive letters and filtering them by drive type, file
 * system, bus and a real write test. Of the drives that pass, it keeps the one with the most
 * available bytes. Each check reads the drive facts again through platform::ReadDriveFacts, and
 * nothing is kept between calls.
 */
#include "common/sysinfo/drive_choice.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <string_view>

#include "platform/base/file_contents.h"
#include "platform/base/wide.h"
#include "platform/machine/drive_facts.h"
#include "platform/machine/drive_table.h"

namespace {

// The test file's content: a product banner of 56 UTF-16 characters and its terminating zero,
// 114 bytes; the content carries no meaning.
constexpr std::u16string_view kBanner = u"Mirolan drive write test: this temporary file goes away.";
static_assert(kBanner.size() == 56);

// Encodes the banner as UTF-16 with the low byte first, plus a two-byte zero: 56 × 2 + 2 = 114
// bytes.
std::string BannerBytes() {
  std::string bytes;
  for (const char16_t c : kBanner) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  bytes.append(2, '\0');
  return bytes;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsDriveWritable(wchar_t letter) {
  const auto facts = platform::ReadDriveFacts(letter);
  if (!facts || facts->drive_type == platform::DRIVE_NO_ROOT_DIR || facts->read_only) return false;

  std::string path = (facts->folder / "mirolan_temp_XXXXXX.txt").string();
  // The 4 is the length of the ".txt" suffix; mkstemps replaces the six X characters before it.
  const int fd = ::mkstemps(path.data(), 4);  // O_EXCL: never an existing file
  if (fd < 0) return false;
  const std::string bytes = BannerBytes();
  bool ok = platform::WriteAll(fd, bytes) == 0;
  // A failed close also fails the test, even when every byte was written.
  if (::close(fd) != 0) ok = false;
  ::unlink(path.c_str());
  return ok;
}

std::optional<std::wstring> GetFileSystemName(wchar_t letter) {
  const auto facts = platform::ReadDriveFacts(letter);
  if (!facts || facts->file_system.empty()) return std::nullopt;
  return facts->file_system;
}

DataDrive ChooseDataDrive() {
  DataDrive best;
  const uint32_t mask = platform::DriveLetters();
  for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
    // Bit n stands for the letter 'A' + n, so D tests bit 3.
    if (!(mask & (1u << (letter - L'A')))) continue;
    const auto facts = platform::ReadDriveFacts(letter);
    if (!facts || facts->drive_type != platform::DRIVE_FIXED) continue;

    const std::optional<std::wstring> fs = GetFileSystemName(letter);
    if (!fs || !(EqualsNoCase(*fs, L"NTFS") || EqualsNoCase(*fs, L"ReFS"))) continue;
    // A drive whose disk cannot be asked is not skipped for its bus.
    if (facts->disk && facts->disk->bus_type == platform::BusTypeUsb) continue;
    if (!IsDriveWritable(letter)) continue;

    // The >= lets a later letter win a tie. It also lets the first qualifying drive replace the
    // starting "C" even when it has 0 bytes.
    if (facts->available_bytes >= best.free_bytes) {
      best.free_bytes = facts->available_bytes;
      best.letter = letter;
    }
  }
  return best;
}
