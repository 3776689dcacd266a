#include "common/utils/encoding.h"

#include "platform/base/hex.h"

namespace utils {
namespace {
constexpr char kHexUpper[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}
}  // namespace

std::string ToHexUpper(std::span<const uint8_t> bytes) { return platform::HexUpper(bytes); }

std::string UrlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      // High half first: a blank (0x20) becomes "%20", and the UTF-8 bytes 0xC3 0xA9 become
      // "%C3%A9".
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 0xf]);
    }
  }
  return out;
}

}  // namespace utils
