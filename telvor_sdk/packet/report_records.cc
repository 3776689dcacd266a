/*
 * Field-by-field encoders and decoders for the protocol records, each a chain of codec calls in
 * ascending tag order that stops at the first non-OK code and returns it. Reads follow the same
 * order as writes, so fields read before a failure keep their decoded values and later fields keep
 * whatever they held. The boolean argument to a read marks the field as required.
 */
#include "telvor_sdk/packet/report_records.h"

#include "telvor_sdk/codec/codec_stream.h"
#include "telvor_sdk/codec/codec_types.h"

namespace telvor {

int EventRecord::WriteTo(CodecStream& s) const {
  int rc = s.WriteString(text_0_.view(), 0);
  if (rc == kCodecOk) rc = s.WriteString(text_1_.view(), 1);
  if (rc == kCodecOk) rc = s.WriteString(text_2_.view(), 2);
  if (rc == kCodecOk) rc = s.WriteString(event_code_.view(), 3);
  if (rc == kCodecOk) rc = s.WriteInt32(int32_4_, 4);
  if (rc == kCodecOk) rc = s.WriteMap(params_, 5);
  if (rc == kCodecOk) rc = s.WriteSimpleList(bytes_6_.view(), 6);
  if (rc == kCodecOk) rc = s.WriteInt64(time_ms_, 7);
  // true is written as 1 and false as 0.
  if (rc == kCodecOk) rc = s.WriteChar(flag_8_ ? 1 : 0, 8);
  if (rc == kCodecOk) rc = s.WriteInt32(short_9_, 9);
  if (rc == kCodecOk) rc = s.WriteString(text_10_.view(), 10);
  return rc;
}

int EventRecord::ReadFrom(CodecStream& s) {
  // Seeded from the current flag so that, if ReadChar leaves it untouched, flag_8_ keeps its
  // value; a default record keeps true.
  int8_t flag = flag_8_ ? 1 : 0;
  int rc = s.ReadString(text_0_, 0, false);
  if (rc == kCodecOk) rc = s.ReadString(text_1_, 1, false);
  if (rc == kCodecOk) rc = s.ReadString(text_2_, 2, false);
  if (rc == kCodecOk) rc = s.ReadString(event_code_, 3, true);
  if (rc == kCodecOk) rc = s.ReadInt32(int32_4_, 4, false);
  if (rc == kCodecOk) rc = s.ReadMap(params_, 5, false);
  if (rc == kCodecOk) rc = s.ReadInt64(time_ms_, 7);
  if (rc == kCodecOk) rc = s.ReadChar(flag, 8);
  if (rc == kCodecOk) rc = s.ReadShort(short_9_, 9, false);
  if (rc == kCodecOk) rc = s.ReadString(text_10_, 10, false);
  // Runs even after a failed read, so flag_8_ always follows the temporary; any nonzero value,
  // such as 2, reads as true.
  flag_8_ = flag != 0;
  return rc;
}

int RequestPackage::WriteTo(CodecStream& s) const {
  int rc = s.WriteInt32(int32_0_, 0);
  if (rc == kCodecOk) rc = s.WriteString(app_key_.view(), 1);
  if (rc == kCodecOk) rc = s.WriteString(text_2_.view(), 2);
  if (rc == kCodecOk) rc = s.WriteString(sdk_version_.view(), 3);
  if (rc == kCodecOk) rc = s.WriteList(events_, 4);
  if (rc == kCodecOk) rc = s.WriteString(text_5_.view(), 5);
  if (rc == kCodecOk) rc = s.WriteMap(map_6_, 6);
  if (rc == kCodecOk) rc = s.WriteString(text_7_.view(), 7);
  if (rc == kCodecOk) rc = s.WriteString(text_8_.view(), 8);
  if (rc == kCodecOk) rc = s.WriteString(text_9_.view(), 9);
  if (rc == kCodecOk) rc = s.WriteString(platform_.view(), 10);
  return rc;
}

int RequestPackage::ReadFrom(CodecStream& s) {
  int rc = s.ReadInt32(int32_0_, 0, true);
  if (rc == kCodecOk) rc = s.ReadString(app_key_, 1, true);
  if (rc == kCodecOk) rc = s.ReadString(text_2_, 2, true);
  if (rc == kCodecOk) rc = s.ReadString(sdk_version_, 3, true);
  // Elements stay as raw struct-field bytes in events_; turning them into EventRecords is the
  // caller's step.
  if (rc == kCodecOk) rc = s.ReadList(events_, 4);
  if (rc == kCodecOk) rc = s.ReadString(text_5_, 5, false);
  if (rc == kCodecOk) rc = s.ReadMap(map_6_, 6, false);
  if (rc == kCodecOk) rc = s.ReadString(text_7_, 7, false);
  if (rc == kCodecOk) rc = s.ReadString(text_8_, 8, false);
  if (rc == kCodecOk) rc = s.ReadString(text_9_, 9, false);
  if (rc == kCodecOk) rc = s.ReadString(platform_, 10, false);
  return rc;
}

int SocketRequestPackage::WriteTo(CodecStream& s) const {
  int rc = s.WriteMap(header_, 0);
  if (rc == kCodecOk) rc = s.WriteSimpleList(body_.view(), 1);
  return rc;
}

int SocketRequestPackage::ReadFrom(CodecStream& s) {
  // The header map is required, so a payload without tag 0 fails before the body is read.
  int rc = s.ReadMap(header_, 0, true);
  if (rc == kCodecOk) rc = s.ReadSimpleList(body_, 1);
  return rc;
}

int SocketResponsePackage::WriteTo(CodecStream& s) const {
  int rc = s.WriteInt32(int32_0_, 0);
  if (rc == kCodecOk) rc = s.WriteMap(header_, 1);
  if (rc == kCodecOk) rc = s.WriteSimpleList(body_.view(), 2);
  // An empty text_3_ is left out entirely; since ReadFrom treats tag 3 as optional, such a payload
  // still reads back.
  if (rc == kCodecOk && !text_3_.empty()) rc = s.WriteString(text_3_.view(), 3);
  return rc;
}

int SocketResponsePackage::ReadFrom(CodecStream& s) {
  // int32_0_ and the header are required although unused, so a reply missing either fails before
  // its body is read.
  int rc = s.ReadInt32(int32_0_, 0, true);
  if (rc == kCodecOk) rc = s.ReadMap(header_, 1, true);
  if (rc == kCodecOk) rc = s.ReadSimpleList(body_, 2);
  if (rc == kCodecOk) rc = s.ReadString(text_3_, 3, false);
  return rc;
}

int ResponsePackage::WriteTo(CodecStream& s) const {
  int rc = s.WriteInt32(result_, 0);  // narrowed: a char for the usual results
  if (rc == kCodecOk) rc = s.WriteString(text_1_.view(), 1);
  if (rc == kCodecOk) rc = s.WriteInt64(int64_2_, 2);
  if (rc == kCodecOk) rc = s.WriteString(text_3_.view(), 3);
  return rc;
}

int ResponsePackage::ReadFrom(CodecStream& s) {
  // All four fields are required, so an answer missing text_3_ fails even though result_ was
  // already read and keeps that value.
  int rc = s.ReadInt32(result_, 0, true);
  if (rc == kCodecOk) rc = s.ReadString(text_1_, 1, true);
  if (rc == kCodecOk) rc = s.ReadInt64(int64_2_, 2);
  if (rc == kCodecOk) rc = s.ReadString(text_3_, 3, true);
  return rc;
}

}  // namespace telvor
