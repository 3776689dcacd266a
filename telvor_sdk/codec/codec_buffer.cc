/*
 * Holds three containers with one limit, kMaxCodecBytes: CodecBuffer is a byte buffer always
 * followed by a NUL terminator, with its size and capacity kept as uint32_t; CodecArray packs its
 * strings back to back in one string and records where each starts; CodecPairMap pairs keys and
 * values by index across two CodecArrays. Every failure, allocation included, is reported as
 * kCodecBadArgument, and a failed call leaves the contents as they were.
 */
#include "telvor_sdk/codec/codec_buffer.h"

#include <cstring>
#include <new>

#include "telvor_sdk/codec/codec_types.h"

namespace telvor {
namespace {

// Compares against the limit minus `more` instead of adding, so the sum cannot wrap: with a limit
// L, have = L - 5 and more = 10 fail because L - 5 > L - 10.
bool FitsAfter(size_t have, size_t more) {
  return more <= kMaxCodecBytes && have <= kMaxCodecBytes - more;
}

}  // namespace

// Capacity 1 holds only the terminator, so a new buffer reads as an empty NUL-terminated string.
CodecBuffer::CodecBuffer() { Grow(1); }

CodecBuffer::CodecBuffer(const CodecBuffer& other) : CodecBuffer() { Assign(other.view()); }

CodecBuffer& CodecBuffer::operator=(const CodecBuffer& other) {
  if (this != &other) Assign(other.view());
  return *this;
}

// The moved-from buffer is left with no storage and capacity 0, so its next Assign or Append
// allocates afresh.
CodecBuffer::CodecBuffer(CodecBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = 0;
  other.capacity_ = 0;
}

CodecBuffer& CodecBuffer::operator=(CodecBuffer&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

int CodecBuffer::Grow(size_t capacity) {
  // Room for kMaxCodecBytes bytes plus the terminator.
  if (capacity > size_t{kMaxCodecBytes} + 1) return kCodecBadArgument;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
  if (!grown) return kCodecBadArgument;
  if (size_ != 0) std::memcpy(grown.get(), bytes_.get(), size_);
  // Needs capacity greater than size_, which every caller gives because capacity_ is always at
  // least size_ + 1.
  grown[size_] = '\0';
  bytes_ = std::move(grown);
  capacity_ = static_cast<uint32_t>(capacity);
  return kCodecOk;
}

int CodecBuffer::Assign(const void* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return kCodecBadArgument;
  if (length > kMaxCodecBytes) return kCodecBadArgument;
  // Storage that already fits is reused; otherwise fresh storage is taken with no copy, since
  // every byte is overwritten.
  if (capacity_ < length + 1) {
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[length + 1]);
    if (!fresh) return kCodecBadArgument;
    bytes_ = std::move(fresh);
    capacity_ = static_cast<uint32_t>(length + 1);
  }
  if (length != 0) std::memmove(bytes_.get(), bytes, length);
  size_ = static_cast<uint32_t>(length);
  bytes_[size_] = '\0';
  return kCodecOk;
}

int CodecBuffer::Append(const void* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return kCodecBadArgument;
  if (!FitsAfter(size_, length)) return kCodecBadArgument;
  const size_t needed = size_t{size_} + length;
  if (capacity_ < needed + 1) {
    // Doubling keeps repeated appends cheap: size 10 plus 5 bytes gives needed 15 and capacity 31;
    // near the limit it takes the exact fit.
    const size_t doubled = 2 * needed + 1;
    const int rc = Grow(doubled <= size_t{kMaxCodecBytes} + 1 ? doubled : needed + 1);
    if (rc != kCodecOk) return rc;
  }
  if (length != 0) std::memcpy(bytes_.get() + size_, bytes, length);
  size_ = static_cast<uint32_t>(needed);
  bytes_[size_] = '\0';
  return kCodecOk;
}

int CodecBuffer::Reserve(size_t capacity) {
  if (capacity <= capacity_) return kCodecOk;
  return Grow(capacity);
}

void CodecBuffer::Truncate(uint32_t length) {
  // Only shrinks: a length at or above the size does nothing, and capacity is kept in both cases.
  if (length >= size_) return;
  size_ = length;
  bytes_[size_] = '\0';
}

std::string_view CodecArray::at(uint32_t i) const {
  const uint32_t start = offsets_[i];
  // The last element ends at the end of data_: offsets {0, 3} over "abcde" give "abc" and "de"; i
  // must be below the element count.
  const uint32_t end = i + 1 < offsets_.size() ? offsets_[i + 1] : data_.size();
  return std::string_view(data_).substr(start, end - start);
}

int CodecArray::Append(const void* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return kCodecBadArgument;
  // The count is capped so every index fits in uint32_t.
  if (!FitsAfter(data_.size(), length) || offsets_.size() >= UINT32_MAX) {
    return kCodecBadArgument;
  }
  const size_t old_size = data_.size();
  try {
    data_.append(static_cast<const char*>(bytes), length);
  } catch (const std::bad_alloc&) {
    return kCodecBadArgument;
  }
  try {
    offsets_.push_back(static_cast<uint32_t>(old_size));
  } catch (const std::bad_alloc&) {
    // The bytes already appended are cut off again, so data_ holds no bytes without an offset.
    data_.resize(old_size);
    return kCodecBadArgument;
  }
  return kCodecOk;
}

void CodecArray::PopBack() {
  if (offsets_.empty()) return;
  // Cutting data_ at the last element's start offset removes exactly its bytes.
  data_.resize(offsets_.back());
  offsets_.pop_back();
}

void CodecArray::Clear() {
  offsets_.clear();
  data_.clear();
}

int CodecPairMap::Append(std::string_view key, std::string_view value) {
  const int rc = keys_.Append(key);
  if (rc != kCodecOk) return rc;
  const int value_rc = values_.Append(value);
  if (value_rc != kCodecOk) keys_.PopBack();  // keep the two arrays in step
  return value_rc;
}

void CodecPairMap::Clear() {
  keys_.Clear();
  values_.Clear();
}

}  // namespace telvor
