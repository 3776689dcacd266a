/*
 * HexUpper and HexLower share one loop that maps each byte's high and then low four bits through a
 * 16-digit table; for example, 0x3C gives "3C" or "3c".
 */
#include "platform/base/hex.h"

namespace platform {
namespace {

std::string Hex(std::span<const uint8_t> bytes, const char (&digits)[17]) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0xF]);
  }
  return text;
}

}  // namespace

std::string HexUpper(std::span<const uint8_t> bytes) { return Hex(bytes, "0123456789ABCDEF"); }
std::string HexLower(std::span<const uint8_t> bytes) { return Hex(bytes, "0123456789abcdef"); }

}  // namespace platform
