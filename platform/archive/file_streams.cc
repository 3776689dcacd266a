/*
 * Implements descriptor ownership and the stream methods the library calls. Reads and writes retry
 * on EINTR, and seeks map the interface's origins onto lseek. Each output write first draws on the
 * shared WriteBudget, so an archive cannot write past what its items declared.
 */
#include "platform/archive/file_streams.h"

#include <unistd.h>

#include <cerrno>

#include "platform/archive/errors.h"
#include "platform/base/win32_error.h"

namespace platform::archive {
namespace {

// An unknown origin is refused with E_INVALIDARG before lseek runs; new_position may be null.
abi::HRESULT SeekFd(int fd, int64_t offset, uint32_t origin, uint64_t* new_position) {
  int whence = 0;
  switch (origin) {
    case abi::kSeekSet: whence = SEEK_SET; break;
    case abi::kSeekCur: whence = SEEK_CUR; break;
    case abi::kSeekEnd: whence = SEEK_END; break;
    default: return abi::E_INVALIDARG;
  }
  const off_t position = ::lseek(fd, offset, whence);
  if (position < 0) return HresultFromErrno(errno);
  if (new_position != nullptr) *new_position = static_cast<uint64_t>(position);
  return abi::S_OK;
}

}  // namespace

// Drops any error from close(); Close is the variant that reports it.
void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close() reports an error; never retry it.
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

abi::HRESULT FileInStream::QueryInterface(const abi::GUID& iid, void** out) {
  return Answer(iid, out, {abi::IID_ISequentialInStream, abi::IID_IInStream});
}

abi::HRESULT FileInStream::Read(void* data, uint32_t size, uint32_t* processed) {
  // Makes at most one successful read: a short count is passed back as it is, and 0 bytes with
  // S_OK is end of file.
  if (processed != nullptr) *processed = 0;
  ssize_t got;
  do {
    got = ::read(fd_.get(), data, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return HresultFromErrno(errno);
  if (processed != nullptr) *processed = static_cast<uint32_t>(got);
  return abi::S_OK;
}

abi::HRESULT FileInStream::Seek(int64_t offset, uint32_t origin, uint64_t* new_position) {
  return SeekFd(fd_.get(), offset, origin, new_position);
}

abi::HRESULT FileOutStream::QueryInterface(const abi::GUID& iid, void** out) {
  return Answer(iid, out, {abi::IID_ISequentialOutStream, abi::IID_IOutStream});
}

// A refusal takes nothing, so with 10 left, Take(11) fails and Take(10) still succeeds. exceeded_
// stays set, which lets the extractor tell an overrun from a plain data error.
bool WriteBudget::Take(uint64_t bytes) {
  if (bytes > left_) {
    exceeded_ = true;
    return false;
  }
  left_ -= bytes;
  return true;
}

abi::HRESULT FileOutStream::Write(const void* data, uint32_t size, uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  // The whole chunk is charged before any byte is written, so a refused write leaves the file
  // unchanged.
  if (budget_ != nullptr && !budget_->Take(size)) {
    return abi::HresultFromWin32(platform::ERROR_INVALID_DATA);
  }
  const char* bytes = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd_.get(), bytes + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return HresultFromErrno(errno);
    }
    done += static_cast<uint32_t>(put);
    // Kept current after each partial write, so a later failure still reports the bytes that
    // reached the file.
    if (processed != nullptr) *processed = done;
  }
  return abi::S_OK;
}

abi::HRESULT FileOutStream::Seek(int64_t offset, uint32_t origin, uint64_t* new_position) {
  return SeekFd(fd_.get(), offset, origin, new_position);
}

abi::HRESULT FileOutStream::SetSize(uint64_t size) {
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return HresultFromErrno(errno);
  return abi::S_OK;
}

}  // namespace platform::archive
