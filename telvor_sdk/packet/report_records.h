// The records of the reporting protocol, each encoding and decoding itself with the
// tag-length codec. Fields the system does not use are kept under their tag numbers.
//
//   EventRecord            one event: code, parameters, packing time
//   RequestPackage         one upload: app key, SDK version, a list of EventRecords
//   SocketRequestPackage   a request frame's payload: header map and encrypted body
//   SocketResponsePackage  a reply frame's payload: encrypted body
//   ResponsePackage        the service's answer (inside the reply's envelope): the result
#pragma once

#include <cstdint>

#include "telvor_sdk/codec/codec_buffer.h"
#include "telvor_sdk/codec/codec_record.h"

namespace telvor {

class EventRecord : public CodecRecord {
 public:
  const char* TypeName() const override { return "event.EventRecord"; }
  int WriteTo(CodecStream& stream) const override;
  int ReadFrom(CodecStream& stream) override;

  CodecBuffer text_0_;      // optional
  CodecBuffer text_1_;      // optional
  CodecBuffer text_2_;      // optional
  CodecBuffer event_code_;  // tag 3, required
  int32_t int32_4_ = 0;     // optional
  CodecPairMap params_;     // tag 5, optional: keys as given, values escaped
  CodecBuffer bytes_6_;     // written (always empty), never read
  int64_t time_ms_ = 0;     // tag 7, required: packing time, whole seconds times 1000
  bool flag_8_ = true;      // optional; any non-zero value is true
  int16_t short_9_ = 1;     // optional; written with the 32-bit writer
  CodecBuffer text_10_;     // optional
};

class RequestPackage : public CodecRecord {
 public:
  const char* TypeName() const override { return "common.RequestPackage"; }
  int WriteTo(CodecStream& stream) const override;
  int ReadFrom(CodecStream& stream) override;

  int32_t int32_0_ = 0;                     // required; 2 as sent
  CodecBuffer app_key_;                     // tag 1, required
  CodecBuffer text_2_;                      // required
  CodecBuffer sdk_version_;                 // tag 3, required
  CodecArray events_{"event.EventRecord"};  // tag 4, required: EventRecords as struct fields
  CodecBuffer text_5_;                      // optional
  CodecPairMap map_6_;                      // optional
  CodecBuffer text_7_;                      // optional
  CodecBuffer text_8_;                      // optional
  CodecBuffer text_9_;                      // optional
  CodecBuffer platform_;                    // tag 10, optional; "win" as sent
};

class SocketRequestPackage : public CodecRecord {
 public:
  const char* TypeName() const override { return "common.SocketRequestPackage"; }
  int WriteTo(CodecStream& stream) const override;
  int ReadFrom(CodecStream& stream) override;

  CodecPairMap header_;  // tag 0, required
  CodecBuffer body_;     // tag 1, byte list, required
};

class SocketResponsePackage : public CodecRecord {
 public:
  const char* TypeName() const override { return "common.SocketResponsePackage"; }
  int WriteTo(CodecStream& stream) const override;
  int ReadFrom(CodecStream& stream) override;

  int32_t int32_0_ = 0;  // required, not used
  CodecPairMap header_;  // tag 1, required, not used
  CodecBuffer body_;     // tag 2, byte list, required: the encrypted, compressed envelope
  CodecBuffer text_3_;   // optional, written only when not empty
};

class ResponsePackage : public CodecRecord {
 public:
  const char* TypeName() const override { return "common.ResponsePackage"; }
  int WriteTo(CodecStream& stream) const override;
  int ReadFrom(CodecStream& stream) override;

  int32_t result_ = 0;   // tag 0, required; -1 makes the attempt a failure
  CodecBuffer text_1_;   // required, not used
  int64_t int64_2_ = 0;  // required, not used
  CodecBuffer text_3_;   // required, not used
};

}  // namespace telvor
