#include "common/utils/file_md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/utils/encoding.h"
#include "common/utils/md5.h"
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
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
  Md5 md5;
  for (;;) {
    ssize_t n = read(fd.get(), block.get(), kBlockSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kNoDigest;
    }
    if (n == 0) break;
    md5.Update(block.get(), size_t(n));
  }
  const Md5::Digest digest = md5.Final();
  return ToHexUpper(digest);
}

}  // namespace utils
