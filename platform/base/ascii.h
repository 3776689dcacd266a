// Letter case and blanks of ASCII text. Only the letters A-Z and a-z have a case here; every
// other character, non-ASCII ones included, compares and copies exactly (names that Windows
// compares without case in its default locale behave this way). Pure functions, any thread.
// Callers that fold Unicode case on purpose (registry key names, some HTTP texts) do not use
// these.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// 'A'-'Z' become 'a'-'z'; everything else stays.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr wchar_t AsciiLower(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c;
}

// A copy with AsciiLower applied to every character.
std::string AsciiLower(std::string_view text);
std::wstring AsciiLower(std::wstring_view text);

// Same length and the same characters but for the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// Whether `text` begins with `prefix`, ASCII letter case aside. An empty prefix always matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);

// The blanks of text lines and header values: space, tab, CR, LF.
inline constexpr std::string_view kAsciiBlanks = " \t\r\n";

// `text` without leading and trailing characters from `blanks`; a view into `text`.
std::string_view Trim(std::string_view text, std::string_view blanks = kAsciiBlanks);

}  // namespace platform
