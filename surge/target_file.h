// The data file of one download (the target path with ".surge" appended) that every slice
// writes into at its own offsets. Owns its C file handle and closes it when destroyed.
// Thread-safety: every operation takes the recursive mutex that guards the handle and the
// offset; callers that need several operations to stay together hold mutex() around them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "surge/options.h"

namespace surge {

class TargetFile {
 public:
  explicit TargetFile(std::string path);
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  virtual ~TargetFile();

  // Opens the path "rb+" at offset 0, never through a link at its name (OpenFile). False when
  // already open or when opening fails.
  bool open();
  // Flushes and closes when open.
  void close();
  // Writes `length` bytes at `position` and flushes; returns the bytes written (0 without a
  // handle, without bytes, for length 0 or a negative position, or when seeking fails).
  int64_t write(int64_t position, const void* bytes, int64_t length);
  // Length of the file: through the handle when open, else by its path.
  int64_t getSize();
  // Digest of the file by options->hash_type (through the handle when open). Codes as the
  // digest functions; CALCULATE_HASH_FAILED for an unknown type.
  Result calculateHash(const Options* options, std::string& out);
  // MD5 of the file (through the handle when open).
  Result calculateMd5(const Options* options, std::string& out);

  const std::string& path() const { return path_; }
  bool isOpen();
  std::recursive_mutex& mutex() { return mutex_; }

 private:
  Result hashWith(int32_t type, const Options* options, std::string& out);

  std::recursive_mutex mutex_;
  int64_t offset_ = 0;        // guarded by mutex_
  const std::string path_;
  FILE* file_ = nullptr;      // guarded by mutex_
};

}  // namespace surge
