// Writes one valid input per path of the reporting fuzz target into a folder, so that the
// fuzzer starts from well-formed frames instead of from nothing.
//   report_fuzz_seeds DIR
#include <fstream>
#include <string>

#include "telvor_sdk/codec/codec_stream.h"
#include "telvor_sdk/codec/vdq_packet.h"
#include "telvor_sdk/packet/gzip_codec.h"
#include "telvor_sdk/packet/report_receiving.h"
#include "telvor_sdk/packet/request_packing.h"
#include "tests/telvor_sdk/fuzz/report_fuzz_paths.h"

using namespace telvor;

namespace {

// Builds one well-formed input for each FuzzPath and writes it to DIR, prefixed with the path's
// own byte, so the fuzz target's switch routes each seed back to the path that reads it. The reply
// and request seeds use kFuzzKeyText, the key the target decrypts with. main returns 2 on wrong
// usage, 1 when any build or write fails, and 0 otherwise.
bool Write(const std::string& dir, FuzzPath path, const std::string& bytes) {
  std::ofstream out(dir + "/seed-" + std::to_string(static_cast<int>(path)),
                    std::ios::binary | std::ios::trunc);
  // Each path value is below kFuzzPaths, so data[0] % kFuzzPaths in the target yields the same
  // path.
  out << static_cast<char>(path) << bytes;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  const ReportParams params = {{"card", "install"}, {"a", "1=2"}};
  const std::optional<RequestPackage> package =
      BuildRequestPackage("APPKEY0123456789", "dt_clck", params, 1700000000000);
  const std::optional<std::string> encoded =
      package ? EncodeRequestPackage(*package) : std::nullopt;
  if (!encoded) return 1;

  ResponsePackage response;
  response.result_ = -1;
  CodecStream detail;
  VdqPacket envelope;
  CodecBuffer envelope_bytes;
  if (detail.WriteStruct(response) != kCodecOk ||
      envelope.data_map_.Append("detail", detail.bytes()) != kCodecOk ||
      envelope.Encode(envelope_bytes) != kCodecOk) {
    return 1;
  }
  const std::optional<std::string> reply = MakeReplyFrame(response, kFuzzKeyText);
  // The key record pairs the shared key text with a 172-character second field.
  const SessionKeyRecord key{kFuzzKeyText, std::string(172, 'A')};
  std::string request;
  const std::optional<std::string> gzipped = GzipCompress(*encoded);
  if (!reply || !gzipped || !PackRequest("APPKEY0123456789", key, "dt_clck", params, request)) {
    return 1;
  }
  // The && chain stops at the first write that fails.
  const bool ok = Write(dir, FuzzPath::kRecords, *encoded) &&
                  Write(dir, FuzzPath::kEnvelope, std::string(envelope_bytes.view())) &&
                  Write(dir, FuzzPath::kReply, *reply) && Write(dir, FuzzPath::kRequest, request) &&
                  Write(dir, FuzzPath::kInflate, *gzipped);
  return ok ? 0 : 1;
}
