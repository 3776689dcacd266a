// The containers the tag-length codec works on: a byte buffer, a list of byte strings and a
// map of byte strings kept in insertion order. Texts are byte strings (UTF-8 in practice); no
// operation looks at their encoding.
//
// None of them throws: a failed allocation or a length beyond 32 bits is kCodecBadArgument and
// leaves the container as it was. Each is owned by whoever made it; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvor {

// A growable byte buffer whose byte after the data is always 0. A new buffer is empty.
class CodecBuffer {
 public:
  CodecBuffer() = default;

  const char* data() const { return bytes_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return bytes_; }

  // Replaces the content.
  int Assign(const void* bytes, size_t length);
  int Assign(std::string_view bytes) { return Assign(bytes.data(), bytes.size()); }
  // Appends at the end; when the buffer must grow it takes twice what it then holds, so that
  // a run of small appends copies the content a logarithmic number of times.
  int Append(const void* bytes, size_t length);
  int Append(std::string_view bytes) { return Append(bytes.data(), bytes.size()); }
  int Reserve(size_t capacity);
  // Cuts the content back to `length` bytes (no-op when it is not shorter).
  void Truncate(uint32_t length);
  void Clear() { bytes_.clear(); }

 private:
  std::string bytes_;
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
