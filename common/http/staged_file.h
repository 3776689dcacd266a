// A download target that only ever holds a whole download: bytes go to a temporary file beside
// the target, which replaces the target on Commit and is removed otherwise. So a failed or cut
// transfer, or an error page, never stands where the caller expects the file.
//
// Owned by one thread; not copyable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace http {

class StagedFile {
 public:
  explicit StagedFile(std::filesystem::path target);
  ~StagedFile();  // removes the temporary file unless committed
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary file; false with errno set when that fails.
  bool Open();
  // The open temporary file (for libcurl's default writer), null before Open.
  FILE* file() const { return file_; }
  // Appends bytes; false with errno set on a write error.
  bool Write(const void* data, size_t size);
  // Empties the temporary file (a new attempt starts over); false with errno set on failure.
  bool Truncate();
  uint64_t size() const { return size_; }

  // Flushes, closes and renames over the target; false with errno set on failure (the
  // temporary file is then removed).
  bool Commit();
  // Closes and removes the temporary file; the target is left as it was.
  void Discard();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace http
