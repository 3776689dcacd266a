// The envelope in which the reporting service wraps its answer: a 4-byte declared length, then
// fields with tags 1 to 10, of which the body (tag 7) holds a data map of named byte strings.
// The SDK uses only the data map's entry "detail"; every other field is read as the format
// fixes it, so an envelope without a required field does not decode.
//
// Encode builds the same form (for the reporting receiver and tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "telvor_sdk/codec/codec_buffer.h"
#include "telvor_sdk/codec/codec_stream.h"

namespace telvor {

class VdqPacket {
 public:
  uint32_t declared_length_ = 0;  // the first 4 bytes; stored, not checked
  int16_t short_1_ = 2;           // tag 1, required
  int8_t char_2_ = 0;             // tag 2, optional
  int32_t int32_3_ = 0;           // tag 3, optional
  int32_t int32_4_ = 0;           // tag 4, required
  CodecBuffer first_name_;        // tag 5, required
  CodecBuffer second_name_;       // tag 6, required
  CodecBuffer body_;              // tag 7, byte list, required: holds the data map
  int32_t int32_8_ = 0;           // tag 8, optional
  CodecPairMap first_map_;        // tag 9, optional
  CodecPairMap second_map_;       // tag 10, optional
  // Decoded from the body: raw key texts to raw byte strings (no heads).
  CodecPairMap data_map_{"list<char>"};

  // Reads the envelope; the first failure is the result (kCodecMalformed for fewer than 4
  // bytes). The data map is read from the body.
  int Decode(const void* bytes, size_t length);
  // The data map at tag 0 of `stream` (optional: absent leaves the map empty): a string key at
  // tag 0 and a byte-list value at tag 1 per entry, appended without heads.
  static int ReadDataMap(CodecStream& stream, CodecPairMap& map);
  // The value of the first data-map entry named exactly "detail", or kCodecNotFound.
  int FindDetail(std::string_view& detail) const;

  // Writes the data map into the body (the inverse of ReadDataMap), then the whole envelope
  // with its declared length into `out`.
  int Encode(CodecBuffer& out);
};

}  // namespace telvor
