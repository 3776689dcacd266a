#include "telvor_sdk/codec/codec_buffer.h"

#include <new>

#include "telvor_sdk/codec/codec_types.h"

namespace telvor {
namespace {

bool FitsAfter(size_t have, size_t more) {
  return more <= kMaxCodecBytes && have <= kMaxCodecBytes - more;
}

}  // namespace

int CodecBuffer::Assign(const void* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return kCodecBadArgument;
  if (length > kMaxCodecBytes) return kCodecBadArgument;
  try {
    bytes_.assign(static_cast<const char*>(bytes), length);
  } catch (const std::bad_alloc&) {
    return kCodecBadArgument;
  }
  return kCodecOk;
}

int CodecBuffer::Append(const void* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return kCodecBadArgument;
  if (!FitsAfter(bytes_.size(), length)) return kCodecBadArgument;
  try {
    const size_t needed = bytes_.size() + length;
    if (bytes_.capacity() < needed) bytes_.reserve(needed <= kMaxCodecBytes / 2 ? 2 * needed : needed);
    bytes_.append(static_cast<const char*>(bytes), length);
  } catch (const std::bad_alloc&) {
    return kCodecBadArgument;
  }
  return kCodecOk;
}

int CodecBuffer::Reserve(size_t capacity) {
  if (capacity > kMaxCodecBytes) return kCodecBadArgument;
  try {
    bytes_.reserve(capacity);
  } catch (const std::bad_alloc&) {
    return kCodecBadArgument;
  }
  return kCodecOk;
}

void CodecBuffer::Truncate(uint32_t length) {
  if (length < bytes_.size()) bytes_.resize(length);
}

std::string_view CodecArray::at(uint32_t i) const {
  const uint32_t start = offsets_[i];
  const uint32_t end = i + 1 < offsets_.size() ? offsets_[i + 1] : data_.size();
  return std::string_view(data_).substr(start, end - start);
}

int CodecArray::Append(const void* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return kCodecBadArgument;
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
    data_.resize(old_size);
    return kCodecBadArgument;
  }
  return kCodecOk;
}

void CodecArray::PopBack() {
  if (offsets_.empty()) return;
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
