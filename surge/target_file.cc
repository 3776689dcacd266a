/*
 * Wraps the one file handle that every slice writes into, with offset_ holding the stream position
 * the handle is believed to be at, so a write that starts there needs no seek. Every method takes
 * the recursive mutex, so a caller already holding mutex() can chain calls on the same thread. Any
 * step that moves the stream or leaves its position uncertain (a failed seek or flush, a digest,
 * an unrestored getSize) sets offset_ to -1, and since positions below 0 are rejected, -1 never
 * matches and forces the next write to seek.
 */
#include "surge/target_file.h"

#include <utility>

#include "surge/digest.h"
#include "surge/file_util.h"

namespace surge {

TargetFile::TargetFile(std::string path) : path_(std::move(path)) {}

TargetFile::~TargetFile() { close(); }

bool TargetFile::open() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A second open is refused rather than dropping the first handle.
  if (file_ != nullptr) return false;
  file_ = OpenFile(path_, "rb+");
  if (file_ == nullptr) return false;
  offset_ = 0;
  fseeko(file_, 0, SEEK_SET);
  return true;
}

void TargetFile::close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (file_ == nullptr) return;
  fflush(file_);
  fclose(file_);
  file_ = nullptr;
}

bool TargetFile::isOpen() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return file_ != nullptr;
}

int64_t TargetFile::write(int64_t position, const void* bytes, int64_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (file_ == nullptr || bytes == nullptr || length <= 0 || position < 0) return 0;
  // After 100 bytes written at 0, offset_ is 100: a write at 100 goes straight on, a write at 4096
  // seeks first.
  if (position != offset_) {
    if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) {
      // The stream position is unknown now; force a seek next time.
      offset_ = -1;
      return 0;
    }
    offset_ = position;
  }
  // fwrite may write fewer bytes than asked; offset_ advances by what it wrote and the caller gets
  // that shorter count.
  size_t written = fwrite(bytes, 1, static_cast<size_t>(length), file_);
  if (fflush(file_) != 0) {
    // Bytes stuck in the stream buffer are not on disk; report nothing for certain and make
    // the next write seek afresh.
    clearerr(file_);
    offset_ = -1;
    return 0;
  }
  offset_ += static_cast<int64_t>(written);
  return static_cast<int64_t>(written);
}

int64_t TargetFile::getSize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Closed: the size is read through the path, and no stream state is touched.
  if (file_ == nullptr) return GetFileSize(path_);
  if (fseeko(file_, 0, SEEK_END) != 0) return -1;
  int64_t size = static_cast<int64_t>(ftello(file_));
  // Seeking to the end moved the stream; it is put back at offset_, or marked unknown when that is
  // not possible.
  if (offset_ < 0 || fseeko(file_, static_cast<off_t>(offset_), SEEK_SET) != 0) offset_ = -1;
  return size;
}

Result TargetFile::hashWith(int32_t type, const Options* options, std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Result code = CALCULATE_HASH_FAILED;
  if (file_ != nullptr) {
    switch (type) {
      case MD5: code = GetFileMd5(file_, options, out); break;
      case CRC32: code = GetFileCrc32(file_, options, out); break;
      case SHA1: code = GetFileSha1(file_, options, out); break;
      case SHA256: code = GetFileSha256(file_, options, out); break;
      default: return CALCULATE_HASH_FAILED;
    }
    // The digest moved the stream; the next write must seek.
    clearerr(file_);
    offset_ = -1;
    return code;
  }
  // Without a handle the digest functions read the file by its path.
  switch (type) {
    case MD5: return GetFileMd5(path_, options, out);
    case CRC32: return GetFileCrc32(path_, options, out);
    case SHA1: return GetFileSha1(path_, options, out);
    case SHA256: return GetFileSha256(path_, options, out);
    default: return CALCULATE_HASH_FAILED;
  }
}

Result TargetFile::calculateHash(const Options* options, std::string& out) {
  // Without options there is no hash type to choose, so nothing is read.
  if (options == nullptr) return CALCULATE_HASH_FAILED;
  return hashWith(options->hash_type, options, out);
}

Result TargetFile::calculateMd5(const Options* options, std::string& out) {
  return hashWith(MD5, options, out);
}

}  // namespace surge
