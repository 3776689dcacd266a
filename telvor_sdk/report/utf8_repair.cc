/*
 * Checks text for well-formed UTF-8 one sequence at a time, and repairs text that fails by
 * converting it, with a fixed message as the last resort.
 */
#include "telvor_sdk/report/utf8_repair.h"

#include <cstdint>

#include "common/utils/text.h"

namespace utils {
namespace {

bool InRange(uint8_t byte, uint8_t low, uint8_t high) { return byte >= low && byte <= high; }

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto first = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    uint8_t second_low = 0x80;
    uint8_t second_high = 0xBF;
    if (first <= 0x7F) {
      length = 1;
    } else if (InRange(first, 0xC0, 0xDF)) {
      length = 2;
    } else if (first == 0xE0) {
      length = 3;
      // E0 needs A0..BF next, which rejects overlong three-byte forms below U+0800.
      second_low = 0xA0;
    } else if (InRange(first, 0xE1, 0xEC) || InRange(first, 0xEE, 0xEF)) {
      length = 3;
    } else if (first == 0xED) {
      length = 3;
      // ED is held to 80..9F next, which leaves out the surrogates U+D800..U+DFFF.
      second_high = 0x9F;
    } else if (first == 0xF0) {
      length = 4;
      // F0 needs 90..BF next, which rejects overlong four-byte forms below U+10000.
      second_low = 0x90;
    } else if (InRange(first, 0xF1, 0xF3)) {
      length = 4;
    } else if (first == 0xF4) {
      length = 4;
      // F4 is held to 80..8F next, so nothing passes U+10FFFF.
      second_high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<uint8_t>(text[i + k]);
      const bool ok = k == 1 ? InRange(byte, second_low, second_high) : InRange(byte, 0x80, 0xBF);
      if (!ok) return false;
    }
    i += length;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (text.empty() || IsValidUtf8(text)) return std::string(text);
  std::string repaired = AnsiToUtf8(text);
  if (!repaired.empty() && IsValidUtf8(repaired)) return repaired;
  return "Invalid UTF-8 String";
}

}  // namespace utils
