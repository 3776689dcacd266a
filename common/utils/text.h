// Text conversions and small text helpers of the utils layer. Narrow text is UTF-8 unless a
// name says "Ansi"; wide text holds Unicode code points (see platform/base/wide.h). The ANSI
// code page is the one of platform/text/ansi_code_page.h. All functions are pure apart from
// reading the code page setting, never fail, and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace utils {

// UTF-8 to wide; invalid sequences become U+FFFD. Empty in, empty out.
std::wstring Utf8ToWide(std::string_view text);
// Wide to UTF-8; values that are no Unicode scalar value become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// Wide to the ANSI code page; characters it cannot hold become "?".
std::string WideToAnsi(std::wstring_view text);
// ANSI code page to wide; byte sequences that are not valid in it are replaced (see the code
// page header for with what).
std::wstring AnsiToWide(std::string_view text);
// UTF-8 to the ANSI code page, through wide text (the downloader's log lines).
std::string Utf8ToAnsi(std::string_view text);
// ANSI code page to UTF-8, through wide text (repairing report values).
std::string AnsiToUtf8(std::string_view text);

// Whether `text` contains `part`, ASCII letters A-Z compared without case; other characters
// (all non-ASCII ones included) compare exactly. An empty part is always found.
bool ContainsNoCase(std::string_view text, std::string_view part);
bool ContainsNoCase(std::wstring_view text, std::wstring_view part);

// Every occurrence of `from` replaced by `to`, left to right; the scan resumes after the
// inserted text, so it is never searched again. An empty `from` leaves the text unchanged.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::wstring ReplaceAll(std::wstring_view text, std::wstring_view from, std::wstring_view to);

// "MirolanStore.exe" -> "MirolanStore_": ".exe" (lower case only) replaced by "_", used to
// name a program's own files.
std::wstring ExeNamePrefix(std::wstring_view file_name);

}  // namespace utils
