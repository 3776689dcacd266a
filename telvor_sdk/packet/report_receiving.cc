/*
 * Reverses the SDK's request packing and builds replies for it. ReceiveRequest runs the steps in
 * order: UnpackRequestFrame checks the frame and reads the SocketRequestPackage, MapTexts turns
 * its header into texts, the first "tvr_key" value goes through RecoverSessionKey, and
 * OpenRequestBody decrypts, unpads, inflates and reads the RequestPackage and each EventRecord.
 * MakeReplyFrame nests a ResponsePackage in an envelope before compressing, encrypting and
 * framing. ReceiveRequest and MakeReplyFrame turn std::bad_alloc into no result.
 */
#include "telvor_sdk/packet/report_receiving.h"

#include <algorithm>
#include <new>

#include "telvor_sdk/codec/codec_stream.h"
#include "telvor_sdk/codec/codec_types.h"
#include "telvor_sdk/codec/vdq_packet.h"
#include "telvor_sdk/packet/gzip_codec.h"
#include "telvor_sdk/packet/report_key_settings.h"
#include "telvor_sdk/packet/request_packing.h"
#include "telvor_sdk/packet/session_cipher.h"

namespace telvor {
namespace {

// A record read from a stream over exactly these bytes.
bool ReadWhole(CodecRecord& record, std::string_view bytes) {
  CodecStream stream;
  if (stream.SetBuffer(bytes) != kCodecOk) return false;
  return record.ReadFrom(stream) == kCodecOk;
}

// The text of a string field with `tag`, its head included in `field`.
std::optional<std::string> FieldText(std::string_view field, uint8_t tag) {
  CodecStream stream;
  CodecBuffer text;
  // The field is read as required, so one absent at `tag` gives none.
  if (stream.SetBuffer(field) != kCodecOk || stream.ReadString(text, tag, true) != kCodecOk) {
    return std::nullopt;
  }
  return std::string(text.view());
}

}  // namespace

std::optional<TextPairs> MapTexts(const CodecPairMap& map) {
  TextPairs texts;
  for (uint32_t i = 0; i < map.count(); ++i) {
    // Keys are read at tag 0 and values at tag 1, each from its own field bytes; one unreadable
    // entry fails the whole map rather than being skipped.
    std::optional<std::string> key = FieldText(map.key(i), 0);
    std::optional<std::string> value = FieldText(map.value(i), 1);
    if (!key || !value) return std::nullopt;
    texts.emplace_back(std::move(*key), std::move(*value));
  }
  return texts;
}

std::optional<std::string_view> UnframePayload(std::string_view frame) {
  if (frame.size() < 4 || frame.size() > kMaxFramePayload + 4) return std::nullopt;
  // Big-endian 16-bit length that counts the whole frame, its own 2 bytes and the CR LF included:
  // 00 0A, a 6-byte payload, then CR LF gives declared 10 and size 10. Since the field tops out at
  // 65535, any longer frame cannot match.
  const size_t declared =
      static_cast<unsigned char>(frame[0]) << 8 | static_cast<unsigned char>(frame[1]);
  if (declared != frame.size() || frame.substr(frame.size() - 2) != "\r\n") return std::nullopt;
  return frame.substr(2, frame.size() - 4);
}

std::optional<SocketRequestPackage> UnpackRequestFrame(std::string_view frame) {
  const std::optional<std::string_view> payload = UnframePayload(frame);
  if (!payload) return std::nullopt;
  std::optional<SocketRequestPackage> package(std::in_place);
  if (!ReadWhole(*package, *payload)) return std::nullopt;
  return package;
}

std::optional<std::string> RecoverSessionKey(std::string_view protected_key,
                                             const RsaKey& private_key) {
  const std::optional<std::string> cipher = Base64Decode(protected_key);
  if (!cipher) return std::nullopt;
  std::optional<std::string> key_text = private_key.Decrypt(*cipher);
  // A decryption that succeeds but yields anything other than 16 hexadecimal characters is
  // refused.
  if (!key_text || !IsSessionKeyText(*key_text)) return std::nullopt;
  return key_text;
}

std::optional<ReceivedRequest> OpenRequestBody(std::string_view body, std::string_view key_text) {
  std::optional<std::string> plain = AesCbcDecrypt(body, key_text);
  if (!plain) return std::nullopt;
  plain = StripPkcs7(std::move(*plain));
  if (!plain) return std::nullopt;
  // Uses the default cap kMaxInflatedBytes, so a body inflating beyond 4 MiB is refused.
  const std::optional<std::string> encoded = GzipDecompress(*plain);
  if (!encoded) return std::nullopt;
  std::optional<ReceivedRequest> received(std::in_place);
  if (!ReadWhole(received->package, *encoded)) return std::nullopt;
  const CodecArray& elements = received->package.events_;
  // events_ holds each EventRecord as raw struct-field bytes; each is decoded through its own
  // stream, and one bad element fails the whole request, so events is returned complete or not at
  // all.
  for (uint32_t i = 0; i < elements.count(); ++i) {
    CodecStream element;
    EventRecord event;
    if (element.SetBuffer(elements.at(i)) != kCodecOk || element.ReadStruct(event) != kCodecOk) {
      return std::nullopt;
    }
    received->events.push_back(std::move(event));
  }
  received->session_key_text = std::string(key_text);
  return received;
}

std::optional<ReceivedRequest> ReceiveRequest(std::string_view frame, const RsaKey& private_key) {
  try {
    std::optional<SocketRequestPackage> socket_package = UnpackRequestFrame(frame);
    if (!socket_package) return std::nullopt;
    const std::optional<TextPairs> header = MapTexts(socket_package->header_);
    if (!header) return std::nullopt;
    const auto tvr_key = std::find_if(header->begin(), header->end(),
                                      [](const auto& entry) { return entry.first == "tvr_key"; });
    if (tvr_key == header->end()) return std::nullopt;
    const std::optional<std::string> protected_key = tvr_key->second;
    const std::optional<std::string> key_text = RecoverSessionKey(*protected_key, private_key);
    if (!key_text) return std::nullopt;
    std::optional<ReceivedRequest> received =
        OpenRequestBody(socket_package->body_.view(), *key_text);
    // The socket package is moved in only after the body opened, so a failure returns nothing
    // partial.
    if (received) received->socket_package = std::move(*socket_package);
    return received;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> MakeReplyFrame(const ResponsePackage& response,
                                          std::string_view key_text) {
  try {
    CodecStream detail;
    if (detail.WriteStruct(response) != kCodecOk) return std::nullopt;
    VdqPacket envelope;
    if (envelope.data_map_.Append("detail", detail.bytes()) != kCodecOk) return std::nullopt;
    CodecBuffer envelope_bytes;
    if (envelope.Encode(envelope_bytes) != kCodecOk) return std::nullopt;
    std::optional<std::string> body = CompressAndEncrypt(envelope_bytes.view(), key_text);
    if (!body) return std::nullopt;
    // Apart from the body, the reply keeps its defaults: int32_0_ is 0, the header map is empty,
    // and text_3_, being empty, is not written.
    SocketResponsePackage reply;
    if (reply.body_.Assign(*body) != kCodecOk) return std::nullopt;
    CodecStream payload;
    if (reply.WriteTo(payload) != kCodecOk) return std::nullopt;
    return FramePayload(payload.bytes());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace telvor
