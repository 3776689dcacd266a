// libFuzzer target over everything that reads bytes from the reporting service's side or from a
// frame: the codec's readers and records, the reply's envelope, the whole reply path (cipher
// and inflation under a fixed key), the request path of the receiving end after its RSA step,
// and inflation alone. The first byte picks the path; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "telvor_sdk/codec/codec_stream.h"
#include "telvor_sdk/codec/vdq_packet.h"
#include "telvor_sdk/packet/gzip_codec.h"
#include "telvor_sdk/packet/reply_decoding.h"
#include "telvor_sdk/packet/report_receiving.h"
#include "tests/telvor_sdk/fuzz/report_fuzz_paths.h"

using namespace telvor;

namespace {

void Records(std::string_view bytes) {
  CodecStream stream;
  if (stream.SetBuffer(bytes) != kCodecOk) return;
  EventRecord event;
  event.ReadFrom(stream);
  CodecStream again;
  again.SetBuffer(bytes);
  RequestPackage package;
  if (package.ReadFrom(again) == kCodecOk) {
    for (uint32_t i = 0; i < package.events_.count(); ++i) {
      CodecStream element;
      EventRecord read;
      if (element.SetBuffer(package.events_.at(i)) == kCodecOk) element.ReadStruct(read);
    }
    MapTexts(package.map_6_);
  }
  CodecStream skipping;
  skipping.SetBuffer(bytes);
  skipping.SkipToTag(255);
  CodecStream as_struct;
  as_struct.SetBuffer(bytes);
  ResponsePackage response;
  as_struct.ReadStruct(response);
}

void Envelope(std::string_view bytes) {
  VdqPacket envelope;
  if (envelope.Decode(bytes.data(), bytes.size()) != kCodecOk) return;
  std::string_view detail;
  if (envelope.FindDetail(detail) != kCodecOk) return;
  CodecStream stream;
  ResponsePackage response;
  if (stream.SetBuffer(detail) == kCodecOk) stream.ReadStruct(response);
}

void Reply(std::string_view bytes) {
  const SocketResponsePackage package = DecodeSocketResponsePackage(bytes);
  DecodeResponsePackage(package.body_.view(), kFuzzKeyText);
}

void Request(std::string_view bytes) {
  const std::optional<SocketRequestPackage> package = UnpackRequestFrame(bytes);
  if (!package) return;
  MapTexts(package->header_);
  OpenRequestBody(package->body_.view(), kFuzzKeyText);
}

void Inflate(std::string_view bytes) {
  if (const std::optional<std::string> plain = GzipDecompress(bytes, 1 << 20)) Records(*plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (static_cast<FuzzPath>(data[0] % kFuzzPaths)) {
    case FuzzPath::kRecords:
      Records(input);
      break;
    case FuzzPath::kEnvelope:
      Envelope(input);
      break;
    case FuzzPath::kReply:
      Reply(input);
      break;
    case FuzzPath::kRequest:
      Request(input);
      break;
    case FuzzPath::kInflate:
      Inflate(input);
      break;
  }
  return 0;
}
