// The containers the tag-length codec works on: a byte buffer, a list of byte strings and a
// map of byte strings kept in insertion order. Texts are byte strings (UTF-8 in practice); no
// operation looks at their encoding.
//
// None of them throws: a failed allocation or a length beyond 32 bits is kCodecBadArgument and
// leaves the container as it was. Each is owned by whoever made it; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace telvor {

// A growable byte buffer whose byte after the data is always 0. A new buffer has capacity 1,
// length 0 and that single 0 byte. The buffer holds exactly its capacity, so that a read past
// it is a read past the allocation (which the address sanitizer reports).
class CodecBuffer {
 public:
  CodecBuffer();
  CodecBuffer(const CodecBuffer& other);
  CodecBuffer& operator=(const CodecBuffer& other);
  CodecBuffer(CodecBuffer&& other) noexcept;
  CodecBuffer& operator=(CodecBuffer&& other) noexcept;
  ~CodecBuffer() = default;

  const char* data() const { return bytes_ ? bytes_.get() : &kEmpty; }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return std::string_view(data(), size_); }

  // Replaces the content; the capacity becomes length + 1 when it was smaller.
  int Assign(const void* bytes, size_t length);
  int Assign(std::string_view bytes) { return Assign(bytes.data(), bytes.size()); }
  // Appends at the end; when the capacity is below L + n + 1 it first becomes 2 x (L + n) + 1,
  // so that a run of small appends copies the content a logarithmic number of times.
  int Append(const void* bytes, size_t length);
  int Append(std::string_view bytes) { return Append(bytes.data(), bytes.size()); }
  // Makes room for `capacity` bytes, the terminating 0 included.
  int Reserve(size_t capacity);
  // Cuts the content back to `length` bytes (no-op when it is not shorter).
  void Truncate(uint32_t length);
  void Clear() { Truncate(0); }

 private:
  static constexpr char kEmpty = '\0';
  // Moves the content into a new allocation of `capacity` bytes.
  int Grow(size_t capacity);

  std::unique_ptr<char[]> bytes_;  // capacity_ bytes; null only after a failed first allocation
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

// Byte strings stored back to back with their start offsets, plus an element label (a text
// kept with the list and never written to the wire, such as "string" or "event.EventRecord").
class CodecArray {
 public:
  explicit CodecArray(std::string_view label = "string") : label_(label) {}

  const std::string& label() const { return label_; }
  uint32_t count() const { return static_cast<uint32_t>(offsets_.size()); }
  // Element i (i < count()).
  std::string_view at(uint32_t i) const;

  // Copies a byte string to the end.
  int Append(const void* bytes, size_t length);
  int Append(std::string_view bytes) { return Append(bytes.data(), bytes.size()); }
  // Drops the last element (no-op on an empty list).
  void PopBack();
  void Clear();

 private:
  std::string label_;
  std::vector<uint32_t> offsets_;
  std::string data_;
};

// Keys and values as two arrays: entry i is key i with value i, in the order they were added.
// A repeated key is kept as another entry.
class CodecPairMap {
 public:
  explicit CodecPairMap(std::string_view value_label = "string")
      : keys_("string"), values_(value_label) {}

  uint32_t count() const { return keys_.count(); }
  std::string_view key(uint32_t i) const { return keys_.at(i); }
  std::string_view value(uint32_t i) const { return values_.at(i); }
  const CodecArray& keys() const { return keys_; }
  const CodecArray& values() const { return values_; }

  int Append(std::string_view key, std::string_view value);
  void Clear();

 private:
  CodecArray keys_;
  CodecArray values_;
};

}  // namespace telvor
