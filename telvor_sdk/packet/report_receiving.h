// The receiving end of the reporting protocol, for the reporting receiver of mirolan-backend,
// mirolan-report-tool and tests: a request frame back to its events with the service's private
// key, and a reply frame made under the request's session key.
//
// Unlike the SDK's own reply reading, everything here is strict: the frame's length field and
// CR LF, the block padding and every required field are checked, and any fault is a failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telvor_sdk/packet/report_records.h"
#include "telvor_sdk/packet/rsa_key.h"

namespace telvor {

struct ReceivedRequest {
  SocketRequestPackage socket_package;
  RequestPackage package;
  std::vector<EventRecord> events;
  std::string session_key_text;  // for the reply; never logged
};

// The entries of a map read by CodecStream::ReadMap (each key and value a string field with its
// head) as texts; none when an entry is not a string field.
using TextPairs = std::vector<std::pair<std::string, std::string>>;
std::optional<TextPairs> MapTexts(const CodecPairMap& map);

// The payload between a frame's 2-byte length and its CR LF; none when the length field does
// not match the frame or the CR LF is missing.
std::optional<std::string_view> UnframePayload(std::string_view frame);

// The frame's SocketRequestPackage; none when it does not decode.
std::optional<SocketRequestPackage> UnpackRequestFrame(std::string_view frame);

// The session key text protected in a "tvr_key" value; none unless it decrypts to 16
// hexadecimal characters.
std::optional<std::string> RecoverSessionKey(std::string_view protected_key,
                                             const RsaKey& private_key);

// The RequestPackage in a request body and its EventRecords; none when any layer fails.
std::optional<ReceivedRequest> OpenRequestBody(std::string_view body, std::string_view key_text);

// The whole way: frame, header "tvr_key", body, package, events.
std::optional<ReceivedRequest> ReceiveRequest(std::string_view frame, const RsaKey& private_key);

// A reply frame carrying `response` under the session key text: ResponsePackage as the
// envelope's "detail", gzip, AES-128-CBC, SocketResponsePackage, framing.
std::optional<std::string> MakeReplyFrame(const ResponsePackage& response,
                                          std::string_view key_text);

}  // namespace telvor
