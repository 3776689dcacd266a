// JSON text from outside the program (back-end replies, the install description, records other
// processes write) parsed with a bound on nesting. The parser builds one value per level, so a
// reply of a few megabytes of "[" would cost gigabytes before it is found wanting; here the
// nesting is counted first, without allocating, and too deep a text is refused before any value
// is built. Every parse of outside JSON goes through ParseOutsideJson.
//
// No state, any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// How deep arrays and objects may nest (the top-level value is depth 1): far beyond what any
// text the program reads uses, far below what costs memory.
inline constexpr size_t kMaxJsonDepth = 64;

// nlohmann::json::parse(text, nullptr, allow_exceptions), except that a text nesting arrays or
// objects deeper than kMaxJsonDepth is no JSON: a discarded value, or with allow_exceptions a
// nlohmann::json::parse_error (id 101) naming the byte where the limit was passed.
nlohmann::json ParseOutsideJson(std::string_view text, bool allow_exceptions = false);

}  // namespace platform
