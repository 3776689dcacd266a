/*
 * Packs a packet as a 4-byte big-endian total length followed by tagged fields 1 to 10, where the
 * byte list at tag 7 holds a second encoding: a data map of string keys to byte-list values.
 * Decode reads the fields in ascending tag order into the members, then parses body_ into
 * data_map_. Encode goes the other way: it rebuilds body_ from data_map_ before writing the
 * fields, then prefixes their length. FindDetail searches data_map_ as the last Decode or Encode
 * left it.
 */
#include "telvor_sdk/codec/vdq_packet.h"

#include "telvor_sdk/codec/codec_types.h"

namespace telvor {

int VdqPacket::Decode(const void* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return kCodecBadArgument;
  // Fewer than 4 bytes cannot hold the length prefix.
  if (length < 4) return kCodecMalformed;
  CodecStream stream;
  const auto* head = static_cast<const uint8_t*>(bytes);
  // The fields start after the 4-byte prefix. SetBuffer copies them, so the caller's bytes need
  // not outlive the call.
  int rc = stream.SetBuffer(head + 4, length - 4);
  if (rc != kCodecOk) return rc;
  // The fields are read in ascending tag order, as the tag search requires. Tags 2, 3, 8, 9 and 10
  // are optional, and an absent one leaves its member as it was.
  if ((rc = stream.ReadShort(short_1_, 1, true)) != kCodecOk) return rc;
  if ((rc = stream.ReadChar(char_2_, 2)) != kCodecOk) return rc;
  if ((rc = stream.ReadInt32(int32_3_, 3, false)) != kCodecOk) return rc;
  if ((rc = stream.ReadInt32(int32_4_, 4, true)) != kCodecOk) return rc;
  if ((rc = stream.ReadString(first_name_, 5, true)) != kCodecOk) return rc;
  if ((rc = stream.ReadString(second_name_, 6, true)) != kCodecOk) return rc;
  if ((rc = stream.ReadSimpleList(body_, 7)) != kCodecOk) return rc;
  if ((rc = stream.ReadInt32(int32_8_, 8, false)) != kCodecOk) return rc;
  if ((rc = stream.ReadMap(first_map_, 9, false)) != kCodecOk) return rc;
  if ((rc = stream.ReadMap(second_map_, 10, false)) != kCodecOk) return rc;

  // body_ holds the payload of tag 7, which is itself an encoded data map. data_map_ is cleared
  // first because ReadDataMap appends.
  CodecStream body;
  if ((rc = body.SetBuffer(body_.view())) != kCodecOk) return rc;
  data_map_.Clear();
  rc = ReadDataMap(body, data_map_);
  // The prefix is assembled big-endian, so the bytes 00 00 01 02 give 258. It is set only when
  // every field read above has succeeded.
  declared_length_ = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 |
                     uint32_t{head[3]};
  return rc;
}

int VdqPacket::ReadDataMap(CodecStream& stream, CodecPairMap& map) {
  return stream.ReadDataMap(map);
}

// body_ is rebuilt from data_map_ before the fields are written, so tag 7 carries the current data
// map rather than what Decode read.
int VdqPacket::Encode(CodecBuffer& out) {
  CodecStream data;
  int rc = data.WriteHead(kTypeMap, 0);
  if (rc == kCodecOk) rc = data.WriteInt32(static_cast<int32_t>(data_map_.count()), 0);
  for (uint32_t i = 0; rc == kCodecOk && i < data_map_.count(); ++i) {
    rc = data.WriteString(data_map_.key(i), 0);
    if (rc == kCodecOk) rc = data.WriteSimpleList(data_map_.value(i), 1);
  }
  if (rc == kCodecOk) rc = body_.Assign(data.bytes());
  CodecStream fields;
  if (rc == kCodecOk) rc = fields.WriteShort(short_1_, 1);
  if (rc == kCodecOk) rc = fields.WriteChar(char_2_, 2);
  if (rc == kCodecOk) rc = fields.WriteInt32(int32_3_, 3);
  if (rc == kCodecOk) rc = fields.WriteInt32(int32_4_, 4);
  if (rc == kCodecOk) rc = fields.WriteString(first_name_.view(), 5);
  if (rc == kCodecOk) rc = fields.WriteString(second_name_.view(), 6);
  if (rc == kCodecOk) rc = fields.WriteSimpleList(body_.view(), 7);
  if (rc == kCodecOk) rc = fields.WriteInt32(int32_8_, 8);
  if (rc == kCodecOk) rc = fields.WriteMap(first_map_, 9);
  if (rc == kCodecOk) rc = fields.WriteMap(second_map_, 10);
  if (rc != kCodecOk) return rc;
  // The total counts the prefix itself: 20 bytes of fields give 24, written as 00 00 00 18.
  const uint64_t total = uint64_t{fields.buffer().size()} + 4;
  if (total > kMaxCodecBytes) return kCodecBadArgument;
  const uint8_t length[4] = {static_cast<uint8_t>(total >> 24), static_cast<uint8_t>(total >> 16),
                             static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
  rc = out.Assign(length, 4);
  if (rc == kCodecOk) rc = out.Append(fields.bytes());
  if (rc == kCodecOk) declared_length_ = static_cast<uint32_t>(total);
  return rc;
}

// With repeated keys, the first entry named "detail" wins.
int VdqPacket::FindDetail(std::string_view& detail) const {
  for (uint32_t i = 0; i < data_map_.count(); ++i) {
    if (data_map_.key(i) == "detail") {
      detail = data_map_.value(i);
      return kCodecOk;
    }
  }
  return kCodecNotFound;
}

}  // namespace telvor
