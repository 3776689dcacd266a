#include "platform/base/json_text.h"

#include <string>

namespace platform {
namespace {

constexpr size_t kWithinDepth = std::string_view::npos;

// The offset of the first "[" or "{" that opens level `max_depth` + 1, or kWithinDepth. Brackets
// inside strings do not count; an escaped quote does not end a string. Where the text is no JSON
// the count may be off, but only past the first error, which the parser stops at anyway.
size_t TooDeepAt(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return kWithinDepth;
}

}  // namespace

nlohmann::json ParseOutsideJson(std::string_view text, bool allow_exceptions) {
  const size_t too_deep = TooDeepAt(text, kMaxJsonDepth);
  if (too_deep == kWithinDepth) return nlohmann::json::parse(text, nullptr, allow_exceptions);
  if (!allow_exceptions) return nlohmann::json(nlohmann::json::value_t::discarded);
  throw nlohmann::json::parse_error::create(
      101, too_deep + 1,
      "arrays and objects nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
      nullptr);
}

}  // namespace platform
