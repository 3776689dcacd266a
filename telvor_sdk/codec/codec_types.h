// The tag-length codec's vocabulary: result codes, field types, heads and the bounds a reader
// applies to what it is given.
//
// Every codec operation returns one of the result codes and never throws.
#pragma once

#include <cstdint>

namespace telvor {

inline constexpr int kCodecOk = 0;
// A lookup found nothing (an envelope's data map without the key asked for).
inline constexpr int kCodecNotFound = -1;
// Malformed input, or input that does not fit what the reader expects; the stream's error text
// says why.
inline constexpr int kCodecMalformed = -3;
// A missing argument, a length out of range, or a failed allocation.
inline constexpr int kCodecBadArgument = -5;
// An optional field is absent. Passed between the readers only: a reader that receives it
// returns kCodecOk and leaves its destination as it was.
inline constexpr int kCodecAbsent = -6;

// The type in the low four bits of a head.
enum FieldType : uint8_t {
  kTypeChar = 0,
  kTypeShort = 1,
  kTypeInt32 = 2,
  kTypeInt64 = 3,
  kTypeFloat = 4,   // never written; skipped by its width
  kTypeDouble = 5,  // never written; skipped by its width
  kTypeShortString = 6,
  kTypeLongString = 7,
  kTypeMap = 8,
  kTypeList = 9,
  kTypeStructBegin = 10,
  kTypeStructEnd = 11,
  kTypeZero = 12,
  kTypeByteList = 13,
};

// A field's head: tags 0..14 take one byte ((tag << 4) | type), tags 15..255 two
// (0xF0 | type, tag).
struct CodecHead {
  uint8_t type = 0;
  uint8_t tag = 0;
  uint8_t size = 0;  // 1 or 2 bytes on the wire
};

// A long string longer than this is refused by the reader.
inline constexpr uint32_t kMaxLongStringBytes = 104857600;
// Structs, maps and lists nested deeper than this are refused while skipping, so that hostile
// input can neither exhaust the stack nor take unbounded time to walk. The records of the
// reporting protocol nest three levels at most.
inline constexpr int kMaxNestingDepth = 64;
// Buffers count their length in 32 bits and keep a terminating zero behind the data.
inline constexpr uint32_t kMaxCodecBytes = UINT32_MAX - 1;

}  // namespace telvor
