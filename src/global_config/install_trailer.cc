/*
 * Reads and builds the trailer that ends a distributed installer. ReadInstallTrailer runs fixed
 * checks in order: file size, the 40 trailer bytes, magic and length, the length's fit, the JSON
 * bytes, then the MD5 text. It returns the status of the first check that fails.
 * MakeInstallTrailer writes the same layout, so its output passes the reader.
 */
#include "src/global_config/install_trailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/utils/encoding.h"
#include "common/utils/md5.h"
#include "platform/base/ascii.h"

namespace mirolan {
namespace {

// Owns one descriptor, closed on destruction; a failed open leaves fd_ negative, which valid()
// reports and every later call must respect.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool valid() const { return fd_ >= 0; }

  bool Size(uint64_t* size) const {
    struct stat st {};
    // Directories, pipes and devices are refused, so every later offset is computed from a real
    // file length.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  // Reads exactly `length` bytes at `offset`.
  bool ReadAt(uint64_t offset, void* buffer, size_t length) const {
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
      // pread leaves the shared file offset alone and may return fewer bytes, hence the loop; a
      // return of 0 means end of file and fails the read.
      const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<uint64_t>(got);
      length -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

uint32_t LoadLe32(const uint8_t* p) {
  // Little-endian, e.g. bytes 10 00 00 00 give 16.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool DigestMatches(const uint8_t* text, const std::string& digest_upper) {
  // The digit text is a C string: exactly 32 characters, then its 0.
  if (text[32] != 0) return false;
  for (size_t i = 0; i < 32; ++i) {
    if (text[i] == 0) return false;
    // Only the file's byte is case-folded, since the expected text is already upper case; "ab…"
    // and "AB…" both match.
    if (std::toupper(text[i]) != static_cast<unsigned char>(digest_upper[i])) return false;
  }
  return true;
}

}  // namespace

TrailerResult ReadInstallTrailer(const std::filesystem::path& path) {
  TrailerResult result;
  ReadOnlyFile file(path);
  uint64_t size = 0;
  if (!file.valid() || !file.Size(&size)) {
    result.status = TrailerStatus::kSizeFailed;
    return result;
  }

  uint8_t trailer[kInstallTrailerSize];
  // The size check runs first so size - 40 cannot wrap below zero.
  if (size < kInstallTrailerSize || !file.ReadAt(size - kInstallTrailerSize, trailer, sizeof trailer)) {
    result.status = TrailerStatus::kMagicReadFailed;
    return result;
  }

  const uint16_t magic = static_cast<uint16_t>(trailer[0] | trailer[1] << 8);
  const uint32_t length = LoadLe32(trailer + 2);
  if (magic != kInstallTrailerMagic || length == 0) {
    result.status = TrailerStatus::kBadMagic;
    return result;
  }

  // Checked before allocating: the declared length must fit in front of the trailer.
  if (length > size - kInstallTrailerSize) {
    result.status = TrailerStatus::kJsonReadFailed;
    return result;
  }
  std::string json(length, '\0');
  if (!file.ReadAt(size - kInstallTrailerSize - length, json.data(), length)) {
    result.status = TrailerStatus::kJsonReadFailed;
    return result;
  }

  // The digest covers all L bytes, including any zeros that the cut below later removes.
  const utils::Md5::Digest digest = utils::Md5::Of(json.data(), json.size());
  if (!DigestMatches(trailer + 6, utils::ToHexUpper(digest))) {
    result.status = TrailerStatus::kMd5Mismatch;
    return result;
  }

  if (const size_t zero = json.find('\0'); zero != std::string::npos) json.resize(zero);
  result.status = TrailerStatus::kOk;
  result.json = std::move(json);
  result.length = length;
  return result;
}

std::string MakeInstallTrailer(const std::string& json, bool digest_upper) {
  std::string digest = utils::ToHexUpper(utils::Md5::Of(json.data(), json.size()));
  if (!digest_upper) digest = platform::AsciiLower(digest);
  // The length is written as the low 32 bits of the JSON size. For example, "{}" yields 2 + 40 =
  // 42 bytes: the text, F4 0E, 02 00 00 00, 32 digits and two zeros.
  const auto length = static_cast<uint32_t>(json.size());
  std::string tail = json;
  tail.push_back(static_cast<char>(kInstallTrailerMagic & 0xFF));
  tail.push_back(static_cast<char>(kInstallTrailerMagic >> 8));
  for (int shift = 0; shift < 32; shift += 8) tail.push_back(static_cast<char>(length >> shift));
  tail += digest;
  tail.push_back('\0');
  tail.push_back('\0');
  return tail;
}

}  // namespace mirolan
