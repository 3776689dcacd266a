// The reading half of CodecStream (codec_stream.h). Positions and lengths are 32-bit; every
// bound is checked in 64-bit arithmetic before the position moves.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "telvor_sdk/codec/codec_stream.h"

namespace telvor {
namespace {

// Counts one more level of containers being skipped for the life of the object.
class NestingLevel {
 public:
  // Adds one level to depth_ for each container being skipped. The destructor takes it off again
  // on every return path, so depth_ gets back its earlier value whether the skip succeeds or
  // fails.
  explicit NestingLevel(int& depth) : depth_(depth) { ++depth_; }
  ~NestingLevel() { --depth_; }
  // With kMaxNestingDepth at 64, the 65th level of nesting is the first one refused.
  bool TooDeep() const { return depth_ > kMaxNestingDepth; }

 private:
  int& depth_;
};

// Gives each field type one mask bit, so a set of accepted types fits in one unsigned; for
// example, Char and Zero together give 1 | 4096.
constexpr unsigned TypeBit(uint8_t type) { return 1u << type; }

}  // namespace

// Formats the reason into the fixed 32-byte error_ and returns kCodecMalformed, so each failing
// reader can simply return Fail(...). vsnprintf cuts a longer text and keeps the terminating 0.
int CodecStream::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
  return kCodecMalformed;
}

// Every bounds failure while reading reports this same text with the buffer size; the position is
// not moved.
int CodecStream::Overflow() {
  return Fail("buffer overflow when peekBuf, over %u.", buffer_.size());
}

// Resets the position and depth only after the copy succeeds. When Assign fails, the stream keeps
// its old bytes and position.
int CodecStream::SetBuffer(const void* bytes, size_t length) {
  const int rc = buffer_.Assign(bytes, length);
  if (rc != kCodecOk) return rc;
  position_ = 0;
  depth_ = 0;
  return kCodecOk;
}

// The count is 64-bit, so a 4-byte wire length or a doubled map count is compared whole and cannot
// wrap before the check.
int CodecStream::Advance(uint64_t count) {
  if (count > Remaining()) return Overflow();
  position_ += static_cast<uint32_t>(count);
  return kCodecOk;
}

// Here the width is 1, 2, 4 or 8. For example, the bytes 0x01 0x02 at width 2 give (1 << 8) | 2 =
// 258.
int CodecStream::ReadBigEndian(uint64_t& value, int width) {
  if (static_cast<uint32_t>(width) > Remaining()) return Overflow();
  const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data()) + position_;
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];
  value = v;
  position_ += width;
  return kCodecOk;
}

// A first byte of 0x36 gives tag 3 and type 6. A first byte at or above 0xF0 means the tag nibble
// is 15, so the tag comes from the next byte: 0xF6 0x14 gives type 6, tag 20, size 2. The position
// never moves, so callers add head.size themselves.
int CodecStream::PeekHead(CodecHead& head) {
  if (Remaining() < 1) return Overflow();
  const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data()) + position_;
  if (p[0] >= 0xF0) {
    if (Remaining() < 2) return Overflow();
    head = CodecHead{static_cast<uint8_t>(p[0] & 0x0F), p[1], 2};
  } else {
    head = CodecHead{static_cast<uint8_t>(p[0] & 0x0F), static_cast<uint8_t>(p[0] >> 4), 1};
  }
  return kCodecOk;
}

int CodecStream::PeekBytes(void* destination, size_t count, size_t offset) {
  if (destination == nullptr && count != 0) return kCodecBadArgument;
  // The offset is tested first so that Remaining() - offset cannot underflow.
  if (offset > Remaining() || count > Remaining() - offset) return Overflow();
  if (count != 0) std::memcpy(destination, buffer_.data() + position_ + offset, count);
  return kCodecOk;
}

// Consumes the head before skipping the payload, so on failure the position may already be past
// the head.
int CodecStream::SkipCompleteField() {
  CodecHead head;
  int rc = PeekHead(head);
  if (rc != kCodecOk) return rc;
  position_ += head.size;
  return SkipField(head.type);
}

// The view points into buffer_ and is valid only while the buffer is unchanged. ReadMap and
// ReadList copy it into their destination right away.
int CodecStream::TakeCompleteField(std::string_view& field) {
  const uint32_t start = position_;
  const int rc = SkipCompleteField();
  if (rc == kCodecOk) field = buffer_.view().substr(start, position_ - start);
  return rc;
}

int CodecStream::SkipField(uint8_t type) {
  uint64_t length = 0;
  int rc = kCodecOk;
  switch (type) {
    case kTypeChar:
      return Advance(1);
    case kTypeShort:
      return Advance(2);
    case kTypeInt32:
    case kTypeFloat:
      return Advance(4);
    case kTypeInt64:
    case kTypeDouble:
      return Advance(8);
    case kTypeShortString:
    case kTypeLongString:
      // A short string carries a 1-byte length and a long string a 4-byte one. A 5-byte short
      // string therefore takes 1 + 5 payload bytes.
      rc = ReadBigEndian(length, type == kTypeShortString ? 1 : 4);
      return rc != kCodecOk ? rc : Advance(length);
    case kTypeMap:
    case kTypeList: {
      // The level is taken before the count is read, so it covers the whole element loop,
      // including nested containers reached through SkipCompleteField.
      NestingLevel level(depth_);
      if (level.TooDeep()) return Fail("nesting too deep, type: %d", type);
      int32_t count = 0;
      // The count is itself an integer field with tag 0 and is required, so a missing count or one
      // of another type is kCodecMalformed.
      rc = ReadInt32(count, 0, true);
      if (rc != kCodecOk) return rc;
      // Every field takes at least one byte, so a count beyond the data ends at its end.
      const int64_t fields = type == kTypeMap ? 2 * int64_t{count} : count;
      // A map of 3 entries means 6 fields, a key and then a value for each. A negative count skips
      // nothing.
      for (int64_t i = 0; i < fields; ++i) {
        rc = SkipCompleteField();
        if (rc != kCodecOk) return rc;
      }
      return kCodecOk;
    }
    case kTypeStructBegin:
      return SkipToStructEnd();
    case kTypeStructEnd:
    case kTypeZero:
      return kCodecOk;
    // A byte list is a Char head with tag 0 (the single byte 0x00 the writer emits), then a count
    // field, then that many raw bytes.
    case kTypeByteList: {
      CodecHead inner;
      rc = PeekHead(inner);
      if (rc != kCodecOk) return rc;
      if (inner.type != kTypeChar) {
        return Fail("skipField with invalid type, type value: %d, %d.", kTypeByteList, inner.type);
      }
      position_ += inner.size;
      int32_t count = 0;
      rc = ReadInt32(count, 0, true);
      if (rc != kCodecOk) return rc;
      if (count < 0) return Overflow();
      return Advance(static_cast<uint64_t>(count));
    }
    default:
      return Fail("skipField with invalid type, type value:%d.", type);
  }
}

// Handles nested struct begins inside the loop instead of recursing. open counts the struct-begin
// heads not yet closed, so only maps and lists, through SkipField, add native recursion.
int CodecStream::SkipToStructEnd() {
  NestingLevel level(depth_);
  if (level.TooDeep()) return Fail("nesting too deep, type: %d", kTypeStructBegin);
  int open = 1;  // structs opened inside this one, itself included
  for (;;) {
    CodecHead head;
    const int rc = PeekHead(head);
    if (rc != kCodecOk) return rc;
    position_ += head.size;
    if (head.type == kTypeStructBegin) {
      // depth_ already counts this struct, so depth_ + open is the level a new struct would reach.
      // With depth_ 1 and open 64, a further begin is refused.
      if (depth_ + open > kMaxNestingDepth) {
        return Fail("nesting too deep, type: %d", kTypeStructBegin);
      }
      ++open;
    } else if (head.type == kTypeStructEnd) {
      // When the open count reaches zero, this end head closes the struct this call started with,
      // and the position is just past it.
      if (--open == 0) return kCodecOk;
    } else {
      const int skip_rc = SkipField(head.type);
      if (skip_rc != kCodecOk) return skip_rc;
    }
  }
}

// Relies on ascending tags. A lower tag is skipped whole; the matching head stops the loop without
// being consumed. A higher tag or a struct end fails: looking for tag 4 over tags 1, 3, 5 skips 1
// and 3, then fails at 5. Running off the end fails through PeekHead.
int CodecStream::SkipToTag(uint8_t tag) {
  for (;;) {
    CodecHead head;
    int rc = PeekHead(head);
    if (rc != kCodecOk) return rc;
    // A struct end is never skipped here, so a search cannot walk out of the record it is in.
    if (head.tag < tag && head.type != kTypeStructEnd) {
      position_ += head.size;
      rc = SkipField(head.type);
      if (rc != kCodecOk) return rc;
      continue;
    }
    if (head.tag == tag) return kCodecOk;
    return Fail("tag %d not found", head.tag);
  }
}

int CodecStream::ReadHead(uint8_t tag, bool required) {
  // Any failure of the search counts as absence, the end of the data included. An optional field
  // then gives kCodecAbsent, which the typed readers turn into kCodecOk with the destination
  // untouched.
  if (SkipToTag(tag) != kCodecOk) {
    if (!required) return kCodecAbsent;
    return Fail("require field not exist, tag: %d", tag);
  }
  CodecHead head;
  PeekHead(head);  // SkipToTag has just read it
  position_ += head.size;
  // Kept so that the typed reader can check the field's type once ReadHead returns.
  last_head_ = head;
  return kCodecOk;
}

// accepted_types lets each reader take any narrower type the writer may have chosen. For example,
// ReadInt32 accepts a Short head because WriteInt32 writes 300 as a Short.
int CodecStream::ReadInteger(int64_t& value, uint8_t tag, bool required, unsigned accepted_types,
                             const char* name) {
  int rc = ReadHead(tag, required);
  if (rc == kCodecAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  const uint8_t type = last_head_.type;
  // A type wider than the destination is refused, so an Int64 head at an Int32 field fails.
  if ((accepted_types & TypeBit(type)) == 0) {
    return Fail("read '%s' type mismatch, tag: %d, get type: %d.", name, tag, type);
  }
  uint64_t raw = 0;
  switch (type) {
    case kTypeZero:
      value = 0;
      return kCodecOk;
    case kTypeChar:
      rc = ReadBigEndian(raw, 1);
      // Casting through the signed width sign-extends the value: raw 0xFF read as a Char gives -1,
      // and raw 0xFFFF read as a Short also gives -1.
      if (rc == kCodecOk) value = static_cast<int8_t>(raw);
      return rc;
    case kTypeShort:
      rc = ReadBigEndian(raw, 2);
      if (rc == kCodecOk) value = static_cast<int16_t>(raw);
      return rc;
    case kTypeInt32:
      rc = ReadBigEndian(raw, 4);
      if (rc == kCodecOk) value = static_cast<int32_t>(raw);
      return rc;
    // Reached only for kTypeInt64, the one type left that the masks admit.
    default:
      rc = ReadBigEndian(raw, 8);
      if (rc == kCodecOk) value = static_cast<int64_t>(raw);
      return rc;
  }
}

int CodecStream::ReadChar(int8_t& value, uint8_t tag) {
  // wide starts from the current value, so when the field is absent and ReadInteger leaves it
  // alone, the old value is written back unchanged.
  int64_t wide = value;
  const int rc = ReadInteger(wide, tag, false, TypeBit(kTypeChar) | TypeBit(kTypeZero), "Char");
  if (rc == kCodecOk) value = static_cast<int8_t>(wide);
  return rc;
}

int CodecStream::ReadShort(int16_t& value, uint8_t tag, bool required) {
  int64_t wide = value;
  const int rc = ReadInteger(
      wide, tag, required, TypeBit(kTypeChar) | TypeBit(kTypeShort) | TypeBit(kTypeZero), "Short");
  if (rc == kCodecOk) value = static_cast<int16_t>(wide);
  return rc;
}

int CodecStream::ReadInt32(int32_t& value, uint8_t tag, bool required) {
  int64_t wide = value;
  const int rc = ReadInteger(
      wide, tag, required,
      TypeBit(kTypeChar) | TypeBit(kTypeShort) | TypeBit(kTypeInt32) | TypeBit(kTypeZero), "Int32");
  if (rc == kCodecOk) value = static_cast<int32_t>(wide);
  return rc;
}

int CodecStream::ReadInt64(int64_t& value, uint8_t tag) {
  return ReadInteger(value, tag, true,
                     TypeBit(kTypeChar) | TypeBit(kTypeShort) | TypeBit(kTypeInt32) |
                         TypeBit(kTypeInt64) | TypeBit(kTypeZero),
                     "Int64");
}

int CodecStream::ReadString(CodecBuffer& destination, uint8_t tag, bool required) {
  int rc = ReadHead(tag, required);
  if (rc == kCodecAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  const uint8_t type = last_head_.type;
  if (type != kTypeShortString && type != kTypeLongString) {
    return Fail("read 'string' type mismatch, tag: %d, get type: %d.", tag, type);
  }
  uint64_t length = 0;
  rc = ReadBigEndian(length, type == kTypeShortString ? 1 : 4);
  if (rc != kCodecOk) return rc;
  // The size limit is checked before the bounds, so an oversized long-string length gets its own
  // error text instead of the overflow text.
  if (length > kMaxLongStringBytes) {
    return Fail("invalid string size, tag: %d, size: %d", tag, static_cast<int32_t>(length));
  }
  // When the data is shorter than the length, nothing is copied, and the position stays just after
  // the length bytes.
  if (length > Remaining()) return Overflow();
  rc = destination.Assign(buffer_.data() + position_, length);
  if (rc != kCodecOk) return rc;
  position_ += static_cast<uint32_t>(length);
  return kCodecOk;
}

// Stores the key and value as complete fields, heads included, not as decoded strings; a caller
// decodes each one with a stream of its own.
int CodecStream::ReadMap(CodecPairMap& map, uint8_t tag, bool required) {
  int rc = ReadHead(tag, required);
  if (rc == kCodecAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  if (last_head_.type != kTypeMap) {
    return Fail("read 'map' type mismatch, tag: %d, get type: %d.", tag, last_head_.type);
  }
  int32_t count = 0;
  rc = ReadInt32(count, 0, true);
  if (rc != kCodecOk) return rc;
  if (count < 0) return Fail("invalid map, tag: %d, size: %d", tag, count);
  // Depth is counted here because TakeCompleteField may skip containers nested inside the entries.
  NestingLevel level(depth_);
  if (level.TooDeep()) return Fail("nesting too deep, type: %d", kTypeMap);
  for (int32_t i = 0; i < count; ++i) {
    std::string_view key;
    std::string_view value;
    if ((rc = TakeCompleteField(key)) != kCodecOk) return rc;
    if ((rc = TakeCompleteField(value)) != kCodecOk) return rc;
    if ((rc = map.Append(key, value)) != kCodecOk) return rc;
  }
  return kCodecOk;
}

int CodecStream::ReadSimpleList(CodecBuffer& destination, uint8_t tag) {
  int rc = ReadHead(tag, true);
  if (rc != kCodecOk) return rc;
  if (last_head_.type != kTypeByteList) {
    return Fail("type mismatch, tag: %d, type: %d", tag, last_head_.type);
  }
  CodecHead inner;
  rc = PeekHead(inner);
  if (rc != kCodecOk) return rc;
  if (inner.type != kTypeChar) {
    return Fail("type mismatch, tag: %d, type: %d, %d", tag, kTypeByteList, inner.type);
  }
  position_ += inner.size;
  int32_t count = 0;
  rc = ReadInt32(count, 0, true);
  if (rc != kCodecOk) return rc;
  if (count < 0) {
    return Fail("invalid size, tag: %d, type: %d, %d, size: %d", tag, kTypeByteList, inner.type,
                count);
  }
  // The negative case was refused just above, so the unsigned comparison sees the true count.
  if (static_cast<uint32_t>(count) > Remaining()) return Overflow();
  rc = destination.Assign(buffer_.data() + position_, static_cast<uint32_t>(count));
  if (rc != kCodecOk) return rc;
  position_ += static_cast<uint32_t>(count);
  return kCodecOk;
}

int CodecStream::ReadList(CodecArray& elements, uint8_t tag) {
  int rc = ReadHead(tag, true);
  if (rc != kCodecOk) return rc;
  if (last_head_.type != kTypeList) {
    return Fail("read 'vector' type mismatch, tag: %d, get type: %d.", tag, last_head_.type);
  }
  int32_t count = 0;
  rc = ReadInt32(count, 0, true);
  if (rc != kCodecOk) return rc;
  if (count < 0) return Fail("invalid size, tag: %d, type: %d, size: %d", tag, kTypeList, count);
  NestingLevel level(depth_);
  if (level.TooDeep()) return Fail("nesting too deep, type: %d", kTypeList);
  for (int32_t i = 0; i < count; ++i) {
    std::string_view element;
    if ((rc = TakeCompleteField(element)) != kCodecOk) return rc;
    if ((rc = elements.Append(element)) != kCodecOk) return rc;
  }
  return kCodecOk;
}

// The record reads from a separate stream that holds a copy of only its contents. Its tag searches
// therefore end at the struct's end, not at the enclosing record's next field.
int CodecStream::ReadStruct(CodecRecord& record) {
  int rc = ReadHead(0, true);
  if (rc != kCodecOk) return rc;
  if (last_head_.type != kTypeStructBegin) {
    return Fail("read 'struct' type mismatch, tag: %d, get type: %d.", 0, last_head_.type);
  }
  const uint32_t start = position_;
  rc = SkipToStructEnd();
  if (rc != kCodecOk) return rc;
  // The contents end before the one-byte struct-end head.
  CodecStream contents;
  // For example, with the begin head at 10, start is 11. With the one-byte end head at 20,
  // position is 21, so the contents are 21 - 1 - 11 = 9 bytes, offsets 11 to 19.
  rc = contents.SetBuffer(buffer_.data() + start, position_ - 1 - start);
  if (rc != kCodecOk) return rc;
  return record.ReadFrom(contents);
}

// Unlike ReadMap, decodes each entry: the key as a string and the value as a byte list, so the map
// holds their payloads without heads.
int CodecStream::ReadDataMap(CodecPairMap& map) {
  int rc = ReadHead(0, false);
  if (rc == kCodecAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  if (last_head_.type != kTypeMap) {
    return Fail("read 'map' type mismatch, tag: %d, get type: %d.", 0, last_head_.type);
  }
  int32_t count = 0;
  rc = ReadInt32(count, 0, true);
  if (rc != kCodecOk) return rc;
  if (count < 0) return Fail("invalid map, tag: %d, size: %d", 0, count);
  // Both buffers are reused for every entry; each ReadString and ReadSimpleList replaces the
  // previous content.
  CodecBuffer key;
  CodecBuffer value;
  for (int32_t i = 0; i < count; ++i) {
    if ((rc = ReadString(key, 0, true)) != kCodecOk) return rc;
    if ((rc = ReadSimpleList(value, 1)) != kCodecOk) return rc;
    if ((rc = map.Append(key.view(), value.view())) != kCodecOk) return rc;
  }
  return kCodecOk;
}

}  // namespace telvor
