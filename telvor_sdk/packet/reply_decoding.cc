/*
 * Decodes a reply in two separate stages: the frame payload into a SocketResponsePackage, and that
 * package's body, after decryption and inflation, through the envelope's "detail" entry into a
 * ResponsePackage. Each stage reads through its own CodecStream.
 */
#include "telvor_sdk/packet/reply_decoding.h"

#include "telvor_sdk/codec/codec_stream.h"
#include "telvor_sdk/codec/codec_types.h"
#include "telvor_sdk/codec/vdq_packet.h"
#include "telvor_sdk/packet/session_cipher.h"

namespace telvor {

SocketResponsePackage DecodeSocketResponsePackage(std::string_view reply) {
  SocketResponsePackage package;
  CodecStream stream;
  const std::string_view payload =
      reply.size() < 4 ? std::string_view() : reply.substr(2, reply.size() - 4);
  if (stream.SetBuffer(payload) == kCodecOk) package.ReadFrom(stream);  // result not needed
  return package;
}

std::optional<ResponsePackage> DecodeResponsePackage(std::string_view body,
                                                     std::string_view key_text) {
  const std::optional<std::string> envelope_bytes = DecryptAndInflate(body, key_text);
  if (!envelope_bytes) return std::nullopt;
  VdqPacket envelope;
  if (envelope.Decode(envelope_bytes->data(), envelope_bytes->size()) != kCodecOk) {
    return std::nullopt;
  }
  std::string_view detail;
  if (envelope.FindDetail(detail) != kCodecOk) return std::nullopt;
  CodecStream stream;
  if (stream.SetBuffer(detail) != kCodecOk) return std::nullopt;
  // ReadStruct fills an existing record, so the ResponsePackage is constructed first.
  std::optional<ResponsePackage> response(std::in_place);
  if (stream.ReadStruct(*response) != kCodecOk) return std::nullopt;
  return response;
}

}  // namespace telvor
