// The codec's readers: what each accepts, how fields are found and skipped, how a failure is
// reported (result code and error text), and the bounds on hostile input.
#include <gtest/gtest.h>

#include <string>

#include "telvor_sdk/codec/codec_stream.h"
#include "telvor_sdk/codec/vdq_packet.h"
#include "tests/telvor_sdk/wire_bytes.h"

namespace {

using namespace telvor;
using telvor_test::Bytes;

// Feeds CodecStream readers byte strings written as hex, and checks the result code, the value
// left in the target, the stream's position and its error text. Over wraps the bytes in a fresh
// stream and records a test failure if SetBuffer refuses them, so each case starts at position
// zero. The cases cover sign extension of narrower integer encodings, optional and required
// fields, and skipping unknown fields while seeking a higher tag. They also cover the raw field
// bytes kept by maps and lists, every malformed form with its text cut to 31 characters, bounds on
// nesting depth and on declared counts, and peeking. Further tests round-trip a VdqPacket through
// Encode and Decode and check container argument errors.
CodecStream Over(const std::string& bytes) {
  CodecStream stream;
  EXPECT_EQ(stream.SetBuffer(bytes), kCodecOk);
  return stream;
}

TEST(CodecReader, IntegersAcceptNarrowerTypesSignExtended) {
  struct Case {
    const char* hex;
    int64_t value;
  };
  const Case cases[] = {
      {"00 FF", -1}, {"0C", 0}, {"01 80 00", -32768}, {"02 FF FF FF FE", -2}, {"00 7F", 127},
  };
  // Each hex case is read twice from separate streams, as 32-bit and as 64-bit, and both must give
  // the same signed value.
  for (const Case& c : cases) {
    CodecStream s = Over(Bytes(c.hex));
    // Starting from 99 proves the reader overwrote the target instead of leaving it.
    int32_t v32 = 99;
    // The last argument true marks the field required; ReadInt64 is called without that flag.
    ASSERT_EQ(s.ReadInt32(v32, 0, true), kCodecOk) << c.hex;
    EXPECT_EQ(v32, c.value) << c.hex;
    CodecStream s64 = Over(Bytes(c.hex));
    int64_t v64 = 99;
    ASSERT_EQ(s64.ReadInt64(v64, 0), kCodecOk) << c.hex;
    EXPECT_EQ(v64, c.value) << c.hex;
  }
  CodecStream zero = Over(Bytes("0C"));
  int8_t c8 = 5;
  // The zero case is also read through the 8- and 16-bit readers, which must clear the starting 5.
  EXPECT_EQ(zero.ReadChar(c8, 0), kCodecOk);
  EXPECT_EQ(c8, 0);
  CodecStream zero16 = Over(Bytes("0C"));
  int16_t s16 = 5;
  EXPECT_EQ(zero16.ReadShort(s16, 0, true), kCodecOk);
  EXPECT_EQ(s16, 0);
}

TEST(CodecReader, OptionalAbsentKeepsTheOldValueRequiredAbsentFails) {
  // Tag 2 present; tag 1 is sought and absent.
  CodecStream optional = Over(Bytes("20 05"));
  int32_t value = 42;
  // An optional field that is absent returns kCodecOk and leaves the target untouched, so 42
  // survives.
  EXPECT_EQ(optional.ReadInt32(value, 1, false), kCodecOk);
  EXPECT_EQ(value, 42);
  CodecBuffer text;
  ASSERT_EQ(text.Assign("old"), kCodecOk);
  // Strings follow the same rule: the buffer keeps "old" rather than being emptied.
  EXPECT_EQ(optional.ReadString(text, 1, false), kCodecOk);
  EXPECT_EQ(text.view(), "old");
  // At the end of the data an optional field is absent too.
  CodecStream empty = Over("");
  // An empty stream behaves like a missing tag for optional reads.
  EXPECT_EQ(empty.ReadInt32(value, 0, false), kCodecOk);
  EXPECT_EQ(value, 42);

  CodecStream required = Over(Bytes("20 05"));
  // The same absence with the required flag fails with kCodecMalformed, names the sought tag in
  // the text and still leaves the value at 42.
  EXPECT_EQ(required.ReadInt32(value, 1, true), kCodecMalformed);
  EXPECT_STREQ(required.error(), "require field not exist, tag: 1");
  EXPECT_EQ(value, 42);
}

TEST(CodecReader, UnknownFieldsAreSkippedWhenAHigherTagIsSought) {
  // Tag 0 float, tag 1 double, tag 2 a struct holding a struct and a map, tag 3 a list of two
  // strings, tag 4 a byte list, tag 5 a long string, tag 6 zero; then tag 7 = 9.
  const std::string bytes = Bytes(
      "04 01 02 03 04 "
      "15 01 02 03 04 05 06 07 08 "
      "2A 0A 06 01 78 0B 18 00 01 06 01 61 16 01 62 0B "
      "39 00 02 06 01 61 06 00 "
      "4D 00 00 03 01 02 03 "
      "57 00 00 00 02 68 69 "
      "6C "
      "70 09");
  CodecStream s = Over(bytes);
  int32_t value = 0;
  // Seeking tag 7 forces the stream to skip every earlier field, including the nested struct, map
  // and list forms.
  ASSERT_EQ(s.ReadInt32(value, 7, true), kCodecOk) << s.error();
  EXPECT_EQ(value, 9);
  // The position lands exactly at the end, so each skipped field consumed precisely its own bytes;
  // any over- or under-skip would show here or in the value.
  EXPECT_EQ(s.position(), bytes.size());
}

TEST(CodecReader, MapsAndListsKeepWholeFieldsByteListsAndStringsTheirBytes) {
  CodecStream s = Over(Bytes("58 00 01 06 01 61 16 01 62 69 00 02 06 01 78 0C 7D 00 00 02 AA BB"));
  CodecPairMap map;
  // The map's key and value are stored as whole encoded fields, head included, not as decoded
  // strings.
  ASSERT_EQ(s.ReadMap(map, 5, true), kCodecOk);
  ASSERT_EQ(map.count(), 1u);
  EXPECT_EQ(map.key(0), Bytes("06 01 61"));
  EXPECT_EQ(map.value(0), Bytes("16 01 62"));
  CodecArray list;
  // Tags 5, 6 and 7 are read in order from one stream, so each read continues where the previous
  // one stopped. List elements keep their full field bytes, while ReadSimpleList keeps only the
  // payload bytes.
  ASSERT_EQ(s.ReadList(list, 6), kCodecOk);
  ASSERT_EQ(list.count(), 2u);
  EXPECT_EQ(list.at(0), Bytes("06 01 78"));
  EXPECT_EQ(list.at(1), Bytes("0C"));
  CodecBuffer bytes;
  ASSERT_EQ(s.ReadSimpleList(bytes, 7), kCodecOk);
  EXPECT_EQ(bytes.view(), Bytes("AA BB"));
}

// Every malformed form the readers name, with the code and the text the stream is left with.
TEST(CodecReader, MalformedInputGivesItsCodeAndText) {
  // Selects which reader a case calls; kSkip14 runs SkipToTag with the case's tag instead of a
  // typed read.
  enum Reader { kInt32, kInt64, kChar, kShort, kString, kMap, kByteList, kList, kStruct, kSkip14 };
  struct Case {
    const char* name;
    const char* hex;
    Reader reader;
    uint8_t tag;
    const char* text;  // in full; the stream keeps its first 31 characters
  };
  const Case cases[] = {
      {"short data", "01 80", kInt32, 0, "buffer overflow when peekBuf, over 2."},
      {"higher tag met", "10 01", kInt32, 0, "require field not exist, tag: 0"},
      {"char type", "06 00", kChar, 0, "read 'Char' type mismatch, tag: 0, get type: 6."},
      {"short type", "02 00 00 00 01", kShort, 0,
       "read 'Short' type mismatch, tag: 0, get type: 2."},
      {"int32 type", "03 00 00 00 00 00 00 00 01", kInt32, 0,
       "read 'Int32' type mismatch, tag: 0, get type: 3."},
      {"int64 type", "06 00", kInt64, 0, "read 'Int64' type mismatch, tag: 0, get type: 6."},
      {"string type", "0C", kString, 0, "read 'string' type mismatch, tag: 0, get type: 12."},
      {"string too long", "07 06 40 00 01", kString, 0,
       "invalid string size, tag: 0, size: 104857601"},
      {"string past data", "06 05 61", kString, 0, "buffer overflow when peekBuf, over 3."},
      {"map type", "09 0C", kMap, 0, "read 'map' type mismatch, tag: 0, get type: 9."},
      {"map negative", "08 00 FF", kMap, 0, "invalid map, tag: 0, size: -1"},
      {"byte list type", "09 0C", kByteList, 0, "type mismatch, tag: 0, type: 9"},
      {"byte list inner", "0D 06 00", kByteList, 0, "type mismatch, tag: 0, type: 13, 6"},
      {"byte list negative", "0D 00 00 FF", kByteList, 0,
       "invalid size, tag: 0, type: 13, 0, size: -1"},
      {"byte list past data", "0D 00 00 05 01", kByteList, 0,
       "buffer overflow when peekBuf, over 5."},
      {"list type", "08 0C", kList, 0, "read 'vector' type mismatch, tag: 0, get type: 8."},
      {"list negative", "09 00 FE", kList, 0, "invalid size, tag: 0, type: 9, size: -2"},
      {"struct type", "0C", kStruct, 0, "read 'struct' type mismatch, tag: 0, get type: 12."},
      {"struct unclosed", "0A 06 00", kStruct, 0, "buffer overflow when peekBuf, over 3."},
      {"skip byte list inner", "0D 06 00 10", kSkip14, 1,
       "skipField with invalid type, type value: 13, 6."},
      {"skip type 14", "0E 10", kSkip14, 1, "skipField with invalid type, type value:14."},
  };
  // A record that reads nothing, so that any failure in the kStruct case comes from ReadStruct's
  // own framing.
  struct Ignored : CodecRecord {
    const char* TypeName() const override { return "ignored"; }
    int WriteTo(CodecStream&) const override { return kCodecOk; }
    int ReadFrom(CodecStream&) override { return kCodecOk; }
  };
  for (const Case& c : cases) {
    // Each case gets a fresh stream and fresh targets, so no state left by one case affects the
    // next.
    CodecStream s = Over(Bytes(c.hex));
    int32_t i32 = 0;
    int64_t i64 = 0;
    int8_t i8 = 0;
    int16_t i16 = 0;
    CodecBuffer buffer;
    CodecPairMap map;
    CodecArray list;
    Ignored record;
    int rc = kCodecOk;
    switch (c.reader) {
      case kInt32:
        rc = s.ReadInt32(i32, c.tag, true);
        break;
      case kInt64:
        rc = s.ReadInt64(i64, c.tag);
        break;
      case kChar:
        rc = s.ReadChar(i8, c.tag);
        break;
      case kShort:
        rc = s.ReadShort(i16, c.tag, true);
        break;
      case kString:
        rc = s.ReadString(buffer, c.tag, true);
        break;
      case kMap:
        rc = s.ReadMap(map, c.tag, true);
        break;
      case kByteList:
        rc = s.ReadSimpleList(buffer, c.tag);
        break;
      case kList:
        rc = s.ReadList(list, c.tag);
        break;
      case kStruct:
        rc = s.ReadStruct(record);
        break;
      case kSkip14:
        rc = s.SkipToTag(c.tag);
        break;
    }
    EXPECT_EQ(rc, kCodecMalformed) << c.name;
    // Only the first 31 characters are compared. For example, "buffer overflow when peekBuf, over
    // 2." is kept as "buffer overflow when peekBuf, o", exactly 31 characters.
    EXPECT_EQ(s.error(), std::string(c.text).substr(0, 31)) << c.name;
  }
  // The texts are cut to 31 characters; the full forms show in the shorter ones.
  CodecStream tag_search = Over(Bytes("20 05"));
  EXPECT_EQ(tag_search.SkipToTag(1), kCodecMalformed);
  // This text is shorter than 31 characters, so it appears whole. SkipToTag(1) fails when the next
  // field it meets has a higher tag.
  EXPECT_STREQ(tag_search.error(), "tag 2 not found");
  CodecStream type15 = Over(Bytes("0F"));
  EXPECT_EQ(type15.SkipToTag(1), kCodecMalformed);
  // A longer text is cut at exactly 31 characters, mid-word if need be.
  EXPECT_STREQ(type15.error(), "skipField with invalid type, ty");
  CodecStream overflow = Over(Bytes("02 00"));
  int32_t v = 0;
  EXPECT_EQ(overflow.ReadInt32(v, 0, true), kCodecMalformed);
  EXPECT_STREQ(overflow.error(), "buffer overflow when peekBuf, o");
}

TEST(CodecReader, NestingBeyondTheBoundIsRefusedWithoutRecursingFurther) {
  // Lists in lists and structs in structs far deeper than any record, to be skipped.
  std::string lists;
  // A hundred thousand nested lists, far past any bound, followed by the sought field.
  for (int i = 0; i < 100000; ++i) lists += Bytes("09 00 01");
  lists += Bytes("0C");
  CodecStream deep_lists = Over(lists + Bytes("10 07"));
  int32_t value = 0;
  // The read must fail with kCodecMalformed rather than recurse through every level.
  EXPECT_EQ(deep_lists.ReadInt32(value, 1, true), kCodecMalformed);

  std::string structs(100000, '\x0A');
  structs += std::string(100000, '\x0B');
  CodecStream deep_structs = Over(structs + Bytes("10 07"));
  EXPECT_EQ(deep_structs.ReadInt32(value, 1, true), kCodecMalformed);

  // Within the bound the same shapes are walked.
  std::string shallow;
  // Ten list-and-struct pairs of nesting stay within the bound. The bound therefore lies above
  // this depth and below a hundred thousand.
  for (int i = 0; i < 10; ++i) shallow += Bytes("09 00 01 0A");
  shallow += Bytes("0C");
  for (int i = 0; i < 10; ++i) shallow += Bytes("0B");
  CodecStream ok = Over(shallow + Bytes("10 07"));
  // Within the bound the skip succeeds and tag 1 yields 7.
  ASSERT_EQ(ok.ReadInt32(value, 1, true), kCodecOk) << ok.error();
  EXPECT_EQ(value, 7);
}

TEST(CodecReader, HugeCountsEndAtTheEndOfTheData) {
  const char* const cases[] = {
      "08 02 7F FF FF FF 0C",  // map of 2^31-1 entries
      "09 02 7F FF FF FF 0C",  // list
      "0D 00 02 7F FF FF FF",  // byte list
      "07 FF FF FF FF",        // long string of 4 GiB - 1
  };
  for (const char* hex : cases) {
    CodecStream s = Over(Bytes(hex));
    CodecPairMap map;
    CodecArray list;
    CodecBuffer buffer;
    const std::string bytes = Bytes(hex);
    // The low four bits of the first byte give the field type, which picks the matching reader.
    const uint8_t type = static_cast<uint8_t>(bytes[0]) & 0x0F;
    int rc = kCodecOk;
    if (type == kTypeMap) rc = s.ReadMap(map, 0, true);
    if (type == kTypeList) rc = s.ReadList(list, 0);
    if (type == kTypeByteList) rc = s.ReadSimpleList(buffer, 0);
    if (type == kTypeLongString) rc = s.ReadString(buffer, 0, true);
    // Each declared count exceeds the bytes that follow, so reading must end at the data's end
    // with kCodecMalformed instead of trusting the count.
    EXPECT_EQ(rc, kCodecMalformed) << hex;
    // And when skipped.
    CodecStream skipped = Over(bytes + Bytes("10 07"));
    int32_t value = 0;
    EXPECT_EQ(skipped.ReadInt32(value, 1, true), kCodecMalformed) << hex;
  }
}

TEST(CodecReader, PeekDoesNotMoveAndChecksBounds) {
  CodecStream s = Over(Bytes("F5 20 01 02"));
  CodecHead head;
  // The peeked head here has type 5, tag 0x20 and a head size of 2, so the payload starts at
  // offset 2.
  ASSERT_EQ(s.PeekHead(head), kCodecOk);
  EXPECT_EQ(head.type, 5);
  EXPECT_EQ(head.tag, 0x20);
  EXPECT_EQ(head.size, 2);
  char two[2];
  ASSERT_EQ(s.PeekBytes(two, 2, 2), kCodecOk);
  EXPECT_EQ(std::string(two, 2), Bytes("01 02"));
  // A peek that reaches past the four bytes fails with kCodecMalformed, and a null destination is
  // rejected with kCodecBadArgument.
  EXPECT_EQ(s.PeekBytes(two, 2, 3), kCodecMalformed);
  EXPECT_EQ(s.PeekBytes(nullptr, 2, 0), kCodecBadArgument);
  // None of the peeks moved the position.
  EXPECT_EQ(s.position(), 0u);
  CodecStream lone = Over(Bytes("F0"));
  // A first byte of F0 with no byte after it cannot form a head.
  EXPECT_EQ(lone.PeekHead(head), kCodecMalformed);
}

TEST(CodecEnvelope, DecodesItsFieldsAndFindsDetail) {
  VdqPacket out;
  out.int32_4_ = 7;
  ASSERT_EQ(out.first_name_.Assign("a"), kCodecOk);
  ASSERT_EQ(out.data_map_.Append("other", "x"), kCodecOk);
  ASSERT_EQ(out.data_map_.Append("detail", Bytes("0A 0C 0B")), kCodecOk);
  CodecBuffer bytes;
  ASSERT_EQ(out.Encode(bytes), kCodecOk);

  VdqPacket in;
  ASSERT_EQ(in.Decode(bytes.data(), bytes.size()), kCodecOk);
  // declared_length_ after Decode equals the encoded size.
  EXPECT_EQ(in.declared_length_, bytes.size());
  EXPECT_EQ(in.short_1_, 2);
  EXPECT_EQ(in.int32_4_, 7);
  EXPECT_EQ(in.first_name_.view(), "a");
  std::string_view detail;
  // FindDetail returns the raw bytes stored under "detail" and ignores the other entry in
  // data_map_.
  ASSERT_EQ(in.FindDetail(detail), kCodecOk);
  EXPECT_EQ(detail, Bytes("0A 0C 0B"));

  // Without "detail" the envelope decodes and the lookup finds nothing.
  VdqPacket without;
  ASSERT_EQ(without.first_name_.Assign("a"), kCodecOk);
  CodecBuffer without_bytes;
  ASSERT_EQ(without.Encode(without_bytes), kCodecOk);
  VdqPacket read_without;
  ASSERT_EQ(read_without.Decode(without_bytes.data(), without_bytes.size()), kCodecOk);
  // An envelope without that key still decodes, and FindDetail then reports kCodecNotFound.
  EXPECT_EQ(read_without.FindDetail(detail), kCodecNotFound);

  // Lengths from 0 to 3 are all too short to decode.
  for (size_t short_length = 0; short_length < 4; ++short_length) {
    VdqPacket tiny;
    EXPECT_EQ(tiny.Decode(bytes.data(), short_length), kCodecMalformed);
  }
  // A required field missing: cut the envelope right after tag 4.
  const std::string fields = Bytes("00 00 00 00 10 02 40 07");
  VdqPacket missing;
  EXPECT_EQ(missing.Decode(fields.data(), fields.size()), kCodecMalformed);
}

TEST(CodecContainers, ArgumentsAreChecked) {
  CodecBuffer buffer;
  EXPECT_EQ(buffer.size(), 0u);
  // An empty buffer still exposes a readable, NUL-terminated data().
  EXPECT_EQ(buffer.data()[0], '\0');
  EXPECT_EQ(buffer.Append(nullptr, 1), kCodecBadArgument);
  EXPECT_EQ(buffer.Append("ab", 2), kCodecOk);
  // After an append the terminating NUL follows the last byte.
  EXPECT_EQ(buffer.data()[2], '\0');
  CodecStream s;
  EXPECT_EQ(s.WriteString(nullptr, 3, 0), kCodecBadArgument);
  EXPECT_EQ(s.WriteSimpleList(nullptr, 3, 0), kCodecBadArgument);
  EXPECT_EQ(s.WriteHead(16, 0), kCodecBadArgument);
  // Rejected writes leave the stream with no bytes at all.
  EXPECT_TRUE(s.bytes().empty());
  CodecPairMap map("list<char>");
  EXPECT_EQ(map.values().label(), "list<char>");
  // The label passed to the map applies to its values; the keys keep "string".
  EXPECT_EQ(map.keys().label(), "string");
}

}  // namespace
