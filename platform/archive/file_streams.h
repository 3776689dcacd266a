// Streams of the object interface over file descriptors: the archive being read, the files
// being compressed, the archive being written and the files being extracted. Each stream owns
// its descriptor. Errors come back as HRESULTs made from the Win32 mapping of errno.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/archive/abi.h"
#include "platform/archive/com.h"

namespace platform::archive {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset();
  // Closes now; returns 0 or the errno of close().
  int Close();

 private:
  int fd_ = -1;
};

// Reading and seeking (answers IInStream and ISequentialInStream).
class FileInStream final : public RefCounted<abi::IInStream> {
 public:
  explicit FileInStream(UniqueFd fd) : fd_(std::move(fd)) {}

  abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
  abi::HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
  abi::HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) override;

 private:
  UniqueFd fd_;
};

// The bytes an extraction may still write: what the archive's items declare. An archive may
// declare less than its data unpacks to; the first write past the declared total is refused
// whole, so nothing beyond it reaches the disk. Shared by the streams of one extraction, which
// the library uses one at a time.
class WriteBudget {
 public:
  explicit WriteBudget(uint64_t bytes) : left_(bytes) {}

  // Takes `bytes` from what is left; false (and nothing taken) when not that much is left.
  bool Take(uint64_t bytes);
  bool exceeded() const { return exceeded_; }

 private:
  uint64_t left_;
  bool exceeded_ = false;
};

// Writing, seeking and resizing (answers IOutStream and ISequentialOutStream). With a budget,
// every write is first taken from it; a refused write fails with ERROR_INVALID_DATA. The budget
// must outlive the stream.
class FileOutStream final : public RefCounted<abi::IOutStream> {
 public:
  explicit FileOutStream(UniqueFd fd, WriteBudget* budget = nullptr)
      : fd_(std::move(fd)), budget_(budget) {}

  abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
  abi::HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;
  abi::HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) override;
  abi::HRESULT SetSize(uint64_t size) override;

  int fd() const { return fd_.get(); }
  // Closes the file; 0 or the errno of close(). Later writes fail.
  int Close() { return fd_.Close(); }

 private:
  UniqueFd fd_;
  WriteBudget* budget_;
};

}  // namespace platform::archive
