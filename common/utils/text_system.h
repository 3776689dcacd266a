// Texts asked of the system: a new GUID and the user's locale name. Both may be called from
// any thread and never fail; what cannot be had gives a fixed stand-in, as described.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

// A new random (version 4) GUID from the kernel's random source, as 36 upper-case characters
// without braces ("1B4E28BA-2FA1-41D2-883F-0016D3CCA427"). When no random bytes can be had,
// the GUID is all zeros ("00000000-0000-0000-0000-000000000000").
std::string NewGuidString();

// The text form above of 16 GUID bytes in memory order: Data1 (4 bytes), Data2 and Data3
// (2 bytes each) little-endian as a GUID lies in memory, then the 8 bytes of Data4.
std::string FormatGuid(const std::array<uint8_t, 16>& bytes);

// The placeholder for a locale part that cannot be read.
inline constexpr std::wstring_view kLocaleDefaultPart = L"DEFAULT_VALUE";

// The user's locale as language "-" country ("zh-CN"), from the first non-empty of LC_ALL,
// LC_MESSAGES and LANG (the POSIX precedence for the user's language).
std::wstring GetLocaleName();

// The same for one POSIX locale text "language[_TERRITORY][.charset][@modifier]":
// "zh_CN.UTF-8" -> "zh-CN". The language is 2 or 3 ASCII letters (written in lower case), the
// country 2 ASCII letters (upper case) or 3 digits (a UN region such as "419"). A part that is
// missing or malformed is kLocaleDefaultPart; so "C", "POSIX", "C.UTF-8" and "" give
// "DEFAULT_VALUE-DEFAULT_VALUE" and "en" gives "en-DEFAULT_VALUE".
std::wstring LocaleNameFromPosix(std::string_view posix_locale);

}  // namespace utils
