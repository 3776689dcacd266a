/*
 * FileMd5 opens the file, rejects folders, and passes the descriptor to DigestFileRange, which
 * feeds it to the MD5 in fixed blocks read at explicit offsets; a failure at any step gives "null"
 * rather than a digest.
 */
#include "common/utils/file_md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "common/utils/encoding.h"
#include "platform/base/wide.h"

namespace utils {
namespace {

constexpr size_t kBlockSize = 65536;
constexpr char kNoDigest[] = "null";

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string FileMd5(std::wstring_view path) {
  ScopedFd fd(open(platform::PathFromWide(path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return kNoDigest;
  // Only a read-ahead hint; its result is not checked.
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  Md5 md5;
  // UINT64_MAX as the end means reading until pread reports the file's end.
  if (!DigestFileRange(fd.get(), 0, UINT64_MAX, md5)) return kNoDigest;
  const Md5::Digest digest = md5.Final();
  return ToHexUpper(digest);
}

std::optional<uint64_t> DigestFileRange(int fd, uint64_t offset, uint64_t end, Md5& md5) {
  auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
  while (offset < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize, end - offset));
    const ssize_t n = pread(fd, block.get(), want, static_cast<off_t>(offset));
    if (n < 0) {
      // An interrupted read is retried at the same offset, since nothing was consumed.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // End of file before `end`: a 100,000-byte file is read as 65,536 then 34,464 bytes, then 0,
    // and 100,000 is returned.
    if (n == 0) break;
    md5.Update(block.get(), size_t(n));
    offset += static_cast<uint64_t>(n);
  }
  return offset;
}

}  // namespace utils
