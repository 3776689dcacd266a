/*
 * Writes a download into a uniquely named temporary file beside the target, and renames that file
 * over the target only when Commit succeeds. Discard, the destructor and a failed Commit all
 * remove the temporary file. Write, Truncate and Commit need a prior successful Open and otherwise
 * fail with EBADF. After Commit the object holds no file.
 */
#include "common/http/staged_file.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace http {

StagedFile::StagedFile(std::filesystem::path target) : target_(std::move(target)) {}

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Open() {
  std::string pattern = target_.native() + ".part-XXXXXX";
  // mkstemp replaces the six X characters in place, so pattern then holds the real temporary name.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    // errno is saved because close and unlink may overwrite the fdopen error that the caller
    // reads.
    const int saved = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    errno = saved;
    return false;
  }
  temp_ = pattern;
  size_ = 0;
  return true;
}

bool StagedFile::Write(const void* data, size_t size) {
  if (file_ == nullptr) {
    errno = EBADF;
    return false;
  }
  if (size == 0) return true;
  if (std::fwrite(data, 1, size, file_) != size) return false;
  size_ += size;
  return true;
}

bool StagedFile::Truncate() {
  if (file_ == nullptr) {
    errno = EBADF;
    return false;
  }
  if (std::fflush(file_) != 0 || ::ftruncate(::fileno(file_), 0) != 0) return false;
  std::rewind(file_);
  size_ = 0;
  return true;
}

bool StagedFile::Commit() {
  if (file_ == nullptr) {
    errno = EBADF;
    return false;
  }
  // Flush and fsync come before the rename so the target never names a file with unwritten bytes.
  // The errno of the first failing step is the one kept.
  bool ok = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  int saved = errno;
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  file_ = nullptr;
  if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp_.c_str());
    errno = saved;
  }
  temp_.clear();
  return ok;
}

void StagedFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace http
