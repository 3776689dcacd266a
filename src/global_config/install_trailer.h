// The install description appended to a distributed installer: the JSON bytes followed by a
// 40-byte trailer that ends the file (integers little-endian):
//   offset 0, 2 bytes   magic 0x0EF4
//   offset 2, 4 bytes   length L of the JSON, not 0
//   offset 6, 32 bytes  MD5 of the L JSON bytes as hexadecimal digits, either letter case
//   offset 38, 1 byte   0, ending the digit text
//   offset 39, 1 byte   not read
// The JSON occupies the L bytes at file offset (size - 40 - L). The installer only reads it;
// mirolan-config writes it into copies of the program.
//
// The reader checks the file size and the declared length before it allocates anything, so a
// damaged or hostile trailer costs no more memory than the file's own bytes. Pure function of
// the file; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirolan {

inline constexpr uint16_t kInstallTrailerMagic = 0x0EF4;
inline constexpr size_t kInstallTrailerSize = 40;

enum class TrailerStatus {
  kOk,
  kSizeFailed,       // the file could not be opened or its size read
  kMagicReadFailed,  // the 40 trailer bytes could not be read (also: file shorter than 40)
  kBadMagic,         // wrong magic, or a length of 0
  kJsonReadFailed,   // the L bytes could not be read (also: L larger than the bytes in front)
  kMd5Mismatch,      // digest text wrong, not ended by its 0, or not matching the bytes
};

struct TrailerResult {
  TrailerStatus status = TrailerStatus::kSizeFailed;
  // With kOk: the L bytes, cut at the first zero byte when one occurs among them.
  std::string json;
  // With kOk: L, so the description and its trailer are the file's last L + 40 bytes.
  uint32_t length = 0;
};

TrailerResult ReadInstallTrailer(const std::filesystem::path& file);

// Builds a file tail holding `json` and its trailer (tests and the tool that prepares
// distributed installers). `digest_upper` chooses the letter case of the digest text.
std::string MakeInstallTrailer(const std::string& json, bool digest_upper = true);

}  // namespace mirolan
