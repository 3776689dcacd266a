// The tag-length codec's stream: a byte buffer with a read position. Writers append fields to
// the end of the buffer; readers read fields at the position and move it.
//
// A field is a head (tag and type, see CodecHead) and a payload whose shape the type fixes;
// multi-byte integers and lengths are big-endian. Records are fields in ascending tag order, so
// a reader finds a field by skipping the lower tags before it, skips fields it does not know,
// and keeps the default of a field that is absent. Writers narrow integers to the smallest
// type that holds them (0 of any width is the one-byte head of type kTypeZero).
//
// Every operation returns a result code (codec_types.h) and never throws. A reader that fails
// with kCodecMalformed leaves a text saying why in error() (cut to 31 characters) and the
// position where the failure happened; the caller discards the stream. Integer and string
// readers write their destination only on success; map and list readers append entry by
// entry. An optional field that is absent returns kCodecOk and leaves the destination as it
// was. Every length and count read is checked against the data before it is used, and nesting
// is bounded by kMaxNestingDepth.
//
// One thread at a time; owned by whoever made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "telvor_sdk/codec/codec_buffer.h"
#include "telvor_sdk/codec/codec_record.h"
#include "telvor_sdk/codec/codec_types.h"

namespace telvor {

class CodecStream {
 public:
  CodecStream() = default;

  const CodecBuffer& buffer() const { return buffer_; }
  std::string_view bytes() const { return buffer_.view(); }
  uint32_t position() const { return position_; }
  // The head the last ReadHead consumed.
  const CodecHead& last_head() const { return last_head_; }
  // Why the last kCodecMalformed happened; empty before any.
  const char* error() const { return error_; }

  // --- writing: each appends to the buffer; on failure nothing of the field is appended ---
  int WriteHead(uint8_t type, uint8_t tag);
  int WriteChar(int8_t value, uint8_t tag);
  int WriteShort(int16_t value, uint8_t tag);
  int WriteInt32(int32_t value, uint8_t tag);
  int WriteInt64(int64_t value, uint8_t tag);
  // Type 6 with a 1-byte length below 256 bytes, else type 7 with a 4-byte length.
  int WriteString(const void* bytes, size_t length, uint8_t tag);
  int WriteString(std::string_view bytes, uint8_t tag) {
    return WriteString(bytes.data(), bytes.size(), tag);
  }
  // Type 8: the entry count at tag 0, then each key as a string at tag 0 and its value as a
  // string at tag 1, in the map's order.
  int WriteMap(const CodecPairMap& map, uint8_t tag);
  // Type 13: the byte 0x00, the byte count at tag 0, the bytes.
  int WriteSimpleList(const void* bytes, size_t length, uint8_t tag);
  int WriteSimpleList(std::string_view bytes, uint8_t tag) {
    return WriteSimpleList(bytes.data(), bytes.size(), tag);
  }
  // Type 9: the element count at tag 0, then each element as it is held (a complete field,
  // such as the output of WriteStruct).
  int WriteList(const CodecArray& elements, uint8_t tag);
  // The record as a struct field with tag 0: 0x0A, its fields, 0x0B. When the record's WriteTo
  // fails, its code is returned and nothing is appended.
  int WriteStruct(const CodecRecord& record);
  // A bare length: 1 byte below 256, else 4 bytes.
  int WriteLength(uint32_t length);
  // Raw bytes, no head.
  int AppendBytes(const void* bytes, size_t length);

  // --- reading ---
  // Copies the bytes into the stream and sets the position to 0.
  int SetBuffer(const void* bytes, size_t length);
  int SetBuffer(std::string_view bytes) { return SetBuffer(bytes.data(), bytes.size()); }
  // The head at the position, without moving.
  int PeekHead(CodecHead& head);
  // Copies `count` bytes that start `offset` bytes after the position, without moving.
  int PeekBytes(void* destination, size_t count, size_t offset);
  // Moves to the field with `tag`, skipping lower tags (the head found is not consumed).
  int SkipToTag(uint8_t tag);
  // Moves past one payload of `type` (the head already consumed).
  int SkipField(uint8_t type);
  // Moves past the struct end that closes the struct whose begin was just consumed.
  int SkipToStructEnd();
  // Finds the field with `tag` and consumes its head: kCodecAbsent for an absent optional
  // field, kCodecMalformed for an absent required one.
  int ReadHead(uint8_t tag, bool required);

  int ReadChar(int8_t& value, uint8_t tag);  // always optional
  int ReadShort(int16_t& value, uint8_t tag, bool required);
  int ReadInt32(int32_t& value, uint8_t tag, bool required);
  int ReadInt64(int64_t& value, uint8_t tag);  // always required
  int ReadString(CodecBuffer& destination, uint8_t tag, bool required);
  // Appends each entry's key field and value field, heads included.
  int ReadMap(CodecPairMap& map, uint8_t tag, bool required);
  int ReadSimpleList(CodecBuffer& destination, uint8_t tag);  // always required
  // Appends each element's complete field, head included.
  int ReadList(CodecArray& elements, uint8_t tag);  // always required
  // The struct field with tag 0 (required), its contents read by the record's ReadFrom.
  int ReadStruct(CodecRecord& record);
  // The envelope's data map at tag 0 (optional): per entry a string key at tag 0 and a
  // byte-list value at tag 1, appended without their heads. The first entry that fails to
  // read ends the reading.
  int ReadDataMap(CodecPairMap& map);

 private:
  int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Overflow();
  uint32_t Remaining() const { return buffer_.size() - position_; }
  // Moves the position by `count` bytes when they lie within the data.
  int Advance(uint64_t count);
  // Reads a big-endian unsigned number of `width` bytes at the position and moves past it.
  int ReadBigEndian(uint64_t& value, int width);
  // Moves past one complete field (head and payload).
  int SkipCompleteField();
  // The same, giving the field's bytes (a view into the buffer).
  int TakeCompleteField(std::string_view& field);
  int ReadInteger(int64_t& value, uint8_t tag, bool required, unsigned accepted_types,
                  const char* name);
  int AppendHead(uint8_t type, uint8_t tag);
  int AppendBigEndian(uint64_t value, int width);
  int WriteCount(uint32_t count);

  CodecBuffer buffer_;
  uint32_t position_ = 0;
  CodecHead last_head_;
  char error_[32] = {};
  int depth_ = 0;  // containers being skipped right now
};

}  // namespace telvor
