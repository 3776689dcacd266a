/*
 * Turns one event and its parameters into a framed, encrypted request. BuildRequestPackage escapes
 * each value and shares the size budget from value_budget among the values. It then encodes the
 * event record into the package's event list. EncodeRequestPackage serialises the package, and
 * CompressAndEncrypt gzips and encrypts it under the session key. BuildSocketRequestPackage wraps
 * that body in the fixed header entries and the protected key, and EncodeFrame adds the length
 * prefix and CR LF. PackRequestAt runs these steps in that order and writes the caller's frame
 * only after every step has succeeded.
 */
#include "telvor_sdk/packet/request_packing.h"

#include <chrono>
#include <vector>

#include "telvor_sdk/codec/codec_stream.h"
#include "telvor_sdk/codec/codec_types.h"
#include "telvor_sdk/packet/session_cipher.h"

namespace telvor {

std::string EscapeParamValue(std::string_view value) {
  // The value is cut at its first zero byte before escaping, so nothing after an embedded zero
  // reaches the output; for example "ab", a zero byte, then "cd" escapes to "ab".
  const size_t zero = value.find('\0');
  if (zero != std::string_view::npos) value = value.substr(0, zero);
  std::string out;
  out.reserve(value.size());
  // Escaping happens before the budget is shared out, so ValueLimit sees escaped lengths. Each of
  // the four escaped bytes grows by two; for example "a=b" becomes "a%3Db", 5 bytes instead of 3.
  for (const char c : value) {
    switch (c) {
      case '\r':
      case '\n':
        out += ' ';
        break;
      case '&':
        out += "%26";
        break;
      case '+':
        out += "%2B";
        break;
      case '=':
        out += "%3D";
        break;
      case '|':
        out += "%7C";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int64_t PackingTimeMs() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The clock is truncated to whole seconds before the multiplication, so the result always ends
  // in 000; 1.789 s after the epoch gives 1000.
  return static_cast<int64_t>(seconds.count()) * 1000;
}

int FillRequestPackageHeader(RequestPackage& package, std::string_view app_key) {
  package.int32_0_ = 2;
  // Each Assign runs only while the previous one returned kCodecOk, so the first failing code is
  // the one returned and the later fields stay unset.
  int rc = package.app_key_.Assign(app_key);
  if (rc == kCodecOk) rc = package.sdk_version_.Assign(std::string_view(kSdkVersion));
  if (rc == kCodecOk) rc = package.platform_.Assign(std::string_view("win"));
  return rc;
}

std::optional<RequestPackage> BuildRequestPackage(std::string_view app_key,
                                                  std::string_view event_code,
                                                  const ReportParams& params, int64_t time_ms) {
  EventRecord event;
  if (event.event_code_.Assign(event_code) != kCodecOk) return std::nullopt;
  event.time_ms_ = time_ms;
  // The room comes from the raw keys, the event code and the app key. When these alone use up
  // kMaxEncodedPackage, there is no room, and the event yields no package rather than a cut one.
  const std::optional<size_t> room = ValueRoom(app_key, event_code, params);
  if (!room) return std::nullopt;
  // values and lengths are filled in the map's iteration order, and the second loop walks the same
  // map in the same order, so index i pairs each key with its own escaped value.
  std::vector<std::string> values;
  std::vector<size_t> lengths;
  values.reserve(params.size());
  for (const auto& entry : params) {
    values.push_back(EscapeParamValue(entry.second));
    lengths.push_back(values.back().size());
  }
  // One limit applies to every value. For example, with room 100 and lengths 10, 60 and 80, the
  // limit is 45: the 10-byte value travels whole and the other two are cut to 45 bytes.
  const size_t limit = ValueLimit(std::move(lengths), *room);
  size_t i = 0;
  for (const auto& entry : params) {  // std::map: ascending bytewise key order
    if (event.params_.Append(entry.first, CutEscapedValue(values[i++], limit)) != kCodecOk) {
      return std::nullopt;
    }
  }
  // The event is encoded on its own stream, and its bytes are appended as one entry of events_, so
  // the package carries the event as an encoded struct.
  CodecStream encoded;
  if (encoded.WriteStruct(event) != kCodecOk) return std::nullopt;
  std::optional<RequestPackage> package(std::in_place);
  if (FillRequestPackageHeader(*package, app_key) != kCodecOk ||
      package->events_.Append(encoded.bytes()) != kCodecOk) {
    return std::nullopt;
  }
  return package;
}

std::optional<std::string> EncodeRequestPackage(const RequestPackage& package) {
  CodecStream stream;
  if (package.WriteTo(stream) != kCodecOk) return std::nullopt;
  return std::string(stream.bytes());
}

std::optional<SocketRequestPackage> BuildSocketRequestPackage(std::string body,
                                                              std::string_view protected_key) {
  const std::pair<std::string_view, std::string_view> header[] = {
      {"sdk_platform", "2"},  {"encr_type", "rsapost"},   {"version", "v2"},
      {"cmd", "request_v2"},  {"tvr_key", protected_key}, {"vdq_version", "3.0"},
      {"TYPE_COMPRESS", "2"},
  };
  std::optional<SocketRequestPackage> package(std::in_place);
  for (const auto& [key, value] : header) {
    if (package->header_.Append(key, value) != kCodecOk) return std::nullopt;
  }
  if (package->body_.Assign(body) != kCodecOk) return std::nullopt;
  return package;
}

std::optional<std::string> FramePayload(std::string_view payload) {
  // The bound keeps payload + 4 within 65535, so the two length bytes cannot overflow.
  if (payload.size() > kMaxFramePayload) return std::nullopt;
  const size_t total = payload.size() + 4;
  std::string frame;
  frame.reserve(total);
  // The length is big-endian and counts its own two bytes and the trailing CR LF. A 100-byte
  // payload gives a total of 104, written as the bytes 0x00 and 0x68.
  frame += static_cast<char>(total >> 8);
  frame += static_cast<char>(total & 0xFF);
  frame += payload;
  frame += "\r\n";
  return frame;
}

std::optional<std::string> EncodeFrame(const SocketRequestPackage& package) {
  CodecStream stream;
  if (package.WriteTo(stream) != kCodecOk) return std::nullopt;
  return FramePayload(stream.bytes());
}

bool PackRequestAt(std::string_view app_key, const SessionKeyRecord& key,
                   std::string_view event_code, const ReportParams& params, int64_t time_ms,
                   std::string& frame) {
  // An empty event code is refused before any package is built.
  if (event_code.empty()) return false;
  try {
    const std::optional<RequestPackage> package =
        BuildRequestPackage(app_key, event_code, params, time_ms);
    if (!package) return false;
    const std::optional<std::string> encoded = EncodeRequestPackage(*package);
    // The encoded size is checked again against kMaxEncodedPackage, the bound that the header's
    // static_assert uses to show that the compressed, encrypted and framed result fits in one
    // frame.
    if (!encoded || encoded->size() > kMaxEncodedPackage) return false;
    std::optional<std::string> body = CompressAndEncrypt(*encoded, key.key_text);
    if (!body) return false;
    const std::optional<SocketRequestPackage> socket_package =
        BuildSocketRequestPackage(std::move(*body), key.protected_key);
    if (!socket_package) return false;
    std::optional<std::string> packed = EncodeFrame(*socket_package);
    if (!packed) return false;
    // frame is written only here, so every earlier false return leaves the caller's string as it
    // was.
    frame = std::move(*packed);
    return true;
  } catch (const std::bad_alloc&) {  // a text copy above; packing reports it as a failure
    return false;
  }
}

bool PackRequest(std::string_view app_key, const SessionKeyRecord& key, std::string_view event_code,
                 const ReportParams& params, std::string& frame) {
  // PackRequestAt takes the time as an argument, so the same inputs and time give the same event
  // time in the package.
  return PackRequestAt(app_key, key, event_code, params, PackingTimeMs(), frame);
}

}  // namespace telvor
