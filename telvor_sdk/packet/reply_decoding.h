// The reporting service's reply frame to its result: the frame's first and last 2 bytes are
// dropped unread, the rest is a SocketResponsePackage whose body decrypts and inflates to an
// envelope (VdqPacket) whose data-map entry "detail" holds a ResponsePackage as a struct field.
//
// Nothing here logs; the caller judges the outcome. Any thread may call.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "telvor_sdk/packet/report_records.h"

namespace telvor {

// The reply's package: fields read before a failure keep their values, the others their
// defaults (a reply shorter than 4 bytes gives all defaults).
SocketResponsePackage DecodeSocketResponsePackage(std::string_view reply);

// The answer in a reply package's body under the session key text; none when the body is not
// whole cipher blocks, does not inflate, holds no envelope, or the envelope has no readable
// "detail".
std::optional<ResponsePackage> DecodeResponsePackage(std::string_view body,
                                                     std::string_view key_text);

}  // namespace telvor
