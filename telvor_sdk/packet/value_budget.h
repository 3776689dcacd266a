// How much of an event's parameter values one request frame carries.
//
// The frame's length field is 16 bits and the body is compressed before it is framed, so what
// fits depends on how well the values compress: a long install description that does not
// compress, copied into every event, would leave every event of the run unpackable. Packing
// therefore bounds the encoded package before compression (kMaxEncodedPackage), which keeps
// every frame within its bound whatever the values are, and the receiving end's inflation far
// within its own. Long values are cut, the longest first: every value gets an equal share, and
// a value shorter than its share leaves the rest to the others, so short values (ids, versions,
// codes) always travel whole.
//
// No state; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telvor_sdk/packet/gzip_codec.h"

namespace telvor {

// The most an encoded RequestPackage may hold.
inline constexpr size_t kMaxEncodedPackage = 60 * 1024;
// What a package holds besides its parameters, at most: the event record's fixed fields, the
// package's header fields, heads and counts (the event code and the app key come on top).
inline constexpr size_t kPackageFixedBytes = 256;
// The heads of one parameter's key and value, at most.
inline constexpr size_t kParamHeadBytes = 10;

static_assert(kMaxEncodedPackage < kMaxInflatedBytes, "the receiving end inflates it whole");

// The bytes the values of `params` may take in all, the keys, the event code and the app key
// counted out; none when those alone leave no room.
std::optional<size_t> ValueRoom(std::string_view app_key, std::string_view event_code,
                                const std::map<std::string, std::string>& params);

// The largest L with sum(min(length, L)) <= room over `lengths`; SIZE_MAX when every value fits
// whole.
size_t ValueLimit(std::vector<size_t> lengths, size_t room);

// An escaped value (EscapeParamValue) cut to at most `limit` bytes, neither inside a character's
// UTF-8 sequence nor inside an escape such as "%26".
std::string_view CutEscapedValue(std::string_view escaped, size_t limit);

}  // namespace telvor
