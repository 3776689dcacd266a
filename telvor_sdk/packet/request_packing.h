// One usage event to one request frame for the reporting service:
//
//   EventRecord (code, escaped parameters, packing time) in a RequestPackage, encoded, gzipped
//   and encrypted under the session key, as the body of a SocketRequestPackage whose header map
//   carries the protected session key; framed as a 2-byte big-endian length (payload + 4), the
//   payload, CR LF.
//
// Each step can be used alone. Any thread may call; the steps share nothing but the session key
// record they are given, which they only read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "telvor_sdk/packet/report_records.h"
#include "telvor_sdk/packet/session_key.h"
#include "telvor_sdk/packet/value_budget.h"

namespace telvor {

using ReportParams = std::map<std::string, std::string>;

// The version text the SDK sends (also as "log_version" among the event's parameters).
inline constexpr char kSdkVersion[] = "1.1.2.1";
// The 2-byte length counts the payload and the 4 framing bytes.
inline constexpr size_t kMaxFramePayload = 65535 - 4;
// The socket package around the body, at most: its header map with the protected key and the
// body's head.
inline constexpr size_t kSocketPackageBytes = 512;

// A package of kMaxEncodedPackage bytes (value_budget.h) always makes a frame: deflate adds at
// most 5 bytes a stored block of 16 KiB and the gzip wrapper 18, the cipher one padding block.
static_assert(kMaxEncodedPackage + kMaxEncodedPackage / 256 + 64 + 16 + kSocketPackageBytes <=
                  kMaxFramePayload,
              "every package within its bound must make a frame");

// Byte by byte: CR and LF become a space each; & + = | become %26 %2B %3D %7C; every other byte,
// "%" included, stays. The value ends at its first zero byte.
std::string EscapeParamValue(std::string_view value);

// The whole seconds of the wall clock times 1000.
int64_t PackingTimeMs();

// The RequestPackage of one event packed at `time_ms`, its header filled, its escaped values cut
// so that it encodes to at most kMaxEncodedPackage bytes (value_budget.h); none on failure,
// and when the keys alone leave no room.
std::optional<RequestPackage> BuildRequestPackage(std::string_view app_key,
                                                  std::string_view event_code,
                                                  const ReportParams& params, int64_t time_ms);
// Tag 0 = 2, tag 1 = the app key, tag 3 = kSdkVersion, tag 10 = "win".
int FillRequestPackageHeader(RequestPackage& package, std::string_view app_key);
// The package's fields (no struct begin or end around them); none on failure.
std::optional<std::string> EncodeRequestPackage(const RequestPackage& package);
// The seven header entries, in order, with the protected key, and the body.
std::optional<SocketRequestPackage> BuildSocketRequestPackage(std::string body,
                                                              std::string_view protected_key);
// The frame of a payload; none when the payload is longer than kMaxFramePayload.
std::optional<std::string> FramePayload(std::string_view payload);
// The SocketRequestPackage's fields, framed; none on failure.
std::optional<std::string> EncodeFrame(const SocketRequestPackage& package);

// All steps at the current packing time. True and `frame` replaced; false and `frame` untouched
// for an empty event code or a failed step. Long values are cut, never the event: every event
// whose keys fit makes a frame.
bool PackRequest(std::string_view app_key, const SessionKeyRecord& key, std::string_view event_code,
                 const ReportParams& params, std::string& frame);
bool PackRequestAt(std::string_view app_key, const SessionKeyRecord& key,
                   std::string_view event_code, const ReportParams& params, int64_t time_ms,
                   std::string& frame);

}  // namespace telvor
