#include "tools/mirolan-backend/line_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace backend {

LineLog::LineLog(std::string what, FILE* diagnostics)
    : what_(std::move(what)), diagnostics_(diagnostics) {}

LineLog::~LineLog() {
  if (fd_ >= 0) ::close(fd_);
}

int LineLog::Open(const std::filesystem::path& file, bool* made) {
  std::lock_guard lock(mutex_);
  if (made != nullptr) *made = false;
  // Made exclusively first, so that the caller learns whether the file is its own.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (made != nullptr) *made = true;
  } else if (errno == EEXIST) {
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = file;
  return 0;
}

int LineLog::Append(std::string_view lines) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return EBADF;
  int failed = 0;
  struct stat before {};
  if (::fstat(fd_, &before) != 0) {
    failed = errno;
  } else {
    // One write: a block that fits is whole in the file, and no other writer of the file (a
    // person's `echo >>`) lands in the middle of it.
    ssize_t written = -1;
    do {
      written = ::write(fd_, lines.data(), lines.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      failed = errno;
    } else if (static_cast<size_t>(written) != lines.size()) {
      // The disk took a part: cut it off, so no reader meets half a line.
      failed = ENOSPC;
      if (::ftruncate(fd_, before.st_size) != 0) failed = errno;
    }
  }
  if (failed != 0) {
    if (lost_++ == 0) {
      std::fprintf(diagnostics_,
                   "mirolan-backend: cannot write %s %s: %s; what it would record is lost until "
                   "there is room\n",
                   what_.c_str(), path_.c_str(), std::strerror(failed));
      std::fflush(diagnostics_);
    }
    return failed;
  }
  if (lost_ != 0) {
    std::fprintf(diagnostics_, "mirolan-backend: %s %s is written again; %llu %s lost\n",
                 what_.c_str(), path_.c_str(), static_cast<unsigned long long>(lost_),
                 lost_ == 1 ? "record was" : "records were");
    std::fflush(diagnostics_);
    lost_ = 0;
  }
  return 0;
}

}  // namespace backend
