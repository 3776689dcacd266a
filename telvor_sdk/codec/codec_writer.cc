// The writing half of CodecStream (codec_stream.h).
#include <cstdint>

#include "telvor_sdk/codec/codec_stream.h"

namespace telvor {
namespace {

// Cuts the buffer back to where a field began unless the field was written whole.
class FieldMark {
 public:
  // Records the buffer length when a field begins. Keep passes the result through and, on failure,
  // truncates back to that length, so a field that fails partway leaves no partial bytes. A writer
  // that delegates, such as WriteShort calling WriteChar, gets the same from the callee.
  explicit FieldMark(CodecBuffer& buffer) : buffer_(buffer), start_(buffer.size()) {}
  int Keep(int rc) {
    if (rc != kCodecOk) buffer_.Truncate(start_);
    return rc;
  }

 private:
  CodecBuffer& buffer_;
  uint32_t start_;
};

}  // namespace

int CodecStream::AppendHead(uint8_t type, uint8_t tag) {
  if (type > 0x0F) return kCodecBadArgument;
  uint8_t head[2];
  // Tags below 15 fit the high nibble: tag 3 with type 6 is 0x36. Tag 15 and above take two bytes,
  // so tag 20 is 0xF6 then 0x14; a first byte at or above 0xF0 is how the reader recognizes this
  // form.
  if (tag < 15) {
    head[0] = static_cast<uint8_t>(tag << 4 | type);
    return buffer_.Append(head, 1);
  }
  head[0] = static_cast<uint8_t>(0xF0 | type);
  head[1] = tag;
  return buffer_.Append(head, 2);
}

int CodecStream::AppendBigEndian(uint64_t value, int width) {
  uint8_t bytes[8];
  // Writes the most significant byte first, so 258 at width 2 becomes 0x01 0x02.
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  return buffer_.Append(bytes, width);
}

int CodecStream::WriteHead(uint8_t type, uint8_t tag) {
  FieldMark mark(buffer_);
  return mark.Keep(AppendHead(type, tag));
}

int CodecStream::WriteChar(int8_t value, uint8_t tag) {
  FieldMark mark(buffer_);
  // Zero is written as a head alone: WriteChar(0, 3) writes the single byte 0x3C.
  if (value == 0) return mark.Keep(AppendHead(kTypeZero, tag));
  int rc = AppendHead(kTypeChar, tag);
  if (rc == kCodecOk) rc = AppendBigEndian(static_cast<uint8_t>(value), 1);
  return mark.Keep(rc);
}

int CodecStream::WriteShort(int16_t value, uint8_t tag) {
  // Values pass down a chain: WriteInt64(70000) becomes an Int32, WriteInt32(300) a Short, and
  // WriteShort(5) a Char. Each value ends in the smallest form, and the reader's accepted types
  // take it back.
  if (value >= INT8_MIN && value <= INT8_MAX) return WriteChar(static_cast<int8_t>(value), tag);
  FieldMark mark(buffer_);
  int rc = AppendHead(kTypeShort, tag);
  if (rc == kCodecOk) rc = AppendBigEndian(static_cast<uint16_t>(value), 2);
  return mark.Keep(rc);
}

int CodecStream::WriteInt32(int32_t value, uint8_t tag) {
  if (value >= INT16_MIN && value <= INT16_MAX) {
    return WriteShort(static_cast<int16_t>(value), tag);
  }
  FieldMark mark(buffer_);
  int rc = AppendHead(kTypeInt32, tag);
  if (rc == kCodecOk) rc = AppendBigEndian(static_cast<uint32_t>(value), 4);
  return mark.Keep(rc);
}

int CodecStream::WriteInt64(int64_t value, uint8_t tag) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    return WriteInt32(static_cast<int32_t>(value), tag);
  }
  FieldMark mark(buffer_);
  int rc = AppendHead(kTypeInt64, tag);
  if (rc == kCodecOk) rc = AppendBigEndian(static_cast<uint64_t>(value), 8);
  return mark.Keep(rc);
}

int CodecStream::WriteString(const void* bytes, size_t length, uint8_t tag) {
  if (bytes == nullptr && length != 0) return kCodecBadArgument;
  if (length > kMaxCodecBytes) return kCodecBadArgument;
  FieldMark mark(buffer_);
  // A 255-byte string gets a 1-byte length; a 256-byte string takes the long form with a 4-byte
  // length.
  const bool is_short = length < 256;
  int rc = AppendHead(is_short ? kTypeShortString : kTypeLongString, tag);
  if (rc == kCodecOk) rc = AppendBigEndian(length, is_short ? 1 : 4);
  if (rc == kCodecOk) rc = buffer_.Append(bytes, length);
  return mark.Keep(rc);
}

int CodecStream::WriteCount(uint32_t count) {
  // The reader reads counts back as int32 and refuses negative ones, so a count above INT32_MAX
  // could not round-trip.
  if (count > INT32_MAX) return kCodecBadArgument;
  return WriteInt32(static_cast<int32_t>(count), 0);
}

int CodecStream::WriteMap(const CodecPairMap& map, uint8_t tag) {
  FieldMark mark(buffer_);
  int rc = AppendHead(kTypeMap, tag);
  if (rc == kCodecOk) rc = WriteCount(map.count());
  // Each key goes out at tag 0 and each value at tag 1, both as string fields; ReadMap hands them
  // back as complete fields.
  for (uint32_t i = 0; rc == kCodecOk && i < map.count(); ++i) {
    rc = WriteString(map.key(i), 0);
    if (rc == kCodecOk) rc = WriteString(map.value(i), 1);
  }
  return mark.Keep(rc);
}

int CodecStream::WriteSimpleList(const void* bytes, size_t length, uint8_t tag) {
  if (bytes == nullptr && length != 0) return kCodecBadArgument;
  if (length > INT32_MAX) return kCodecBadArgument;
  FieldMark mark(buffer_);
  int rc = AppendHead(kTypeByteList, tag);
  if (rc == kCodecOk) rc = AppendHead(kTypeChar, 0);
  if (rc == kCodecOk) rc = WriteCount(static_cast<uint32_t>(length));
  if (rc == kCodecOk) rc = buffer_.Append(bytes, length);
  return mark.Keep(rc);
}

int CodecStream::WriteList(const CodecArray& elements, uint8_t tag) {
  FieldMark mark(buffer_);
  int rc = AppendHead(kTypeList, tag);
  if (rc == kCodecOk) rc = WriteCount(elements.count());
  for (uint32_t i = 0; rc == kCodecOk && i < elements.count(); ++i) {
    // Elements are copied as they are, so each must already be a complete field for a reader to
    // skip it.
    rc = buffer_.Append(elements.at(i));
  }
  return mark.Keep(rc);
}

int CodecStream::WriteStruct(const CodecRecord& record) {
  // The record is written into its own stream first, so a failing WriteTo leaves this buffer
  // untouched, and the struct heads are only written around finished contents.
  CodecStream inner;
  const int inner_rc = record.WriteTo(inner);
  if (inner_rc != kCodecOk) return inner_rc;
  FieldMark mark(buffer_);
  int rc = AppendHead(kTypeStructBegin, 0);
  if (rc == kCodecOk) rc = buffer_.Append(inner.bytes());
  if (rc == kCodecOk) rc = AppendHead(kTypeStructEnd, 0);
  return mark.Keep(rc);
}

// Writes a bare length with no head and no FieldMark: 255 takes 1 byte, 256 takes 4.
int CodecStream::WriteLength(uint32_t length) {
  return AppendBigEndian(length, length < 256 ? 1 : 4);
}

int CodecStream::AppendBytes(const void* bytes, size_t length) {
  return buffer_.Append(bytes, length);
}

}  // namespace telvor
