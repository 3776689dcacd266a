/*
 * Builds two texts from the system: a version 4 GUID from getrandom bytes in the Windows GUID text
 * layout, and a locale name taken from POSIX environment variables, whose language and country
 * parts are checked by the helpers below and replaced by kLocaleDefaultPart when malformed.
 */
#include "common/utils/text_system.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/base/ascii.h"

namespace utils {
namespace {

// Fills `out` from the kernel's random source; false when it cannot (very old kernel, or
// interrupted for good).
bool KernelRandom(uint8_t* out, size_t size) {
  // getrandom may return fewer bytes than asked, so the loop advances past each short read and
  // retries a call interrupted by a signal (EINTR); any other error gives false.
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += size_t(n);
  }
  return true;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool AllOf(std::string_view text, bool (*pred)(char)) {
  for (char c : text)
    if (!pred(c)) return false;
  return true;
}

std::wstring LanguagePart(std::string_view lang) {
  if ((lang.size() != 2 && lang.size() != 3) || !AllOf(lang, IsAsciiLetter))
    return std::wstring(kLocaleDefaultPart);
  std::wstring out;
  for (char c : lang) out.push_back(wchar_t(platform::AsciiLower(c)));
  return out;
}

std::wstring CountryPart(std::string_view country) {
  std::wstring out;
  if (country.size() == 2 && AllOf(country, IsAsciiLetter)) {
    // Country letters are upper-cased here while the language goes through AsciiLower; digits pass
    // unchanged, so "cn" gives "CN" and "419" stays "419".
    for (char c : country) out.push_back(wchar_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  } else if (country.size() == 3 && AllOf(country, IsAsciiDigit)) {
    for (char c : country) out.push_back(wchar_t(c));
  } else {
    out = kLocaleDefaultPart;
  }
  return out;
}

}  // namespace

std::string FormatGuid(const std::array<uint8_t, 16>& b) {
  // Data1 is read little-endian: bytes BA 28 4E 1B give 0x1B4E28BA, printed first as "1B4E28BA";
  // Data2 and Data3 are read the same way.
  const uint32_t data1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  const uint16_t data2 = uint16_t(b[4] | b[5] << 8);
  const uint16_t data3 = uint16_t(b[6] | b[7] << 8);
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", data1,
                     data2, data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string NewGuidString() {
  std::array<uint8_t, 16> bytes{};
  if (!KernelRandom(bytes.data(), bytes.size())) return FormatGuid({});
  // Version 4 in the high nibble of Data3 (little-endian in memory: byte 7), RFC 4122 variant.
  bytes[7] = uint8_t((bytes[7] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF.
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
  return FormatGuid(bytes);
}

std::wstring LocaleNameFromPosix(std::string_view posix_locale) {
  // Charset and modifier are cut at the first '.' or '@': "zh_CN.UTF-8" gives "zh_CN", split at
  // '_' into "zh" and "CN"; without '_' the country is empty and becomes the placeholder.
  std::string_view name = posix_locale.substr(0, posix_locale.find_first_of(".@"));
  const size_t underscore = name.find('_');
  const std::string_view lang = name.substr(0, underscore);
  const std::string_view country =
      underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1);
  return LanguagePart(lang) + L"-" + CountryPart(country);
}

std::wstring GetLocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return LocaleNameFromPosix(value);
  }
  return LocaleNameFromPosix("");
}

}  // namespace utils
